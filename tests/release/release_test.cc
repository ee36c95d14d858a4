// A release made by scripts/release.sh with loopback settings and a higher
// version than the test build: its folder served over HTTPS on loopback, the
// test build updating itself from it, the install script installing from it,
// its package installed and removed, and `cmake --install` under prefixes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "core/build_settings.h"
#include "support/paths.h"
#include "support/run_command.h"
#include "updater/install.h"
#include "updater/update_helpers.h"

namespace tovarix {
namespace {

namespace fs = std::filesystem;
using testing::readAll;
using testing::ReleaseSite;
using testing::runCommand;

const std::string kSite = TOVARIX_RELEASE_SITE;
const std::string kBuild = TOVARIX_RELEASE_BUILD;
const std::string kVersion = TOVARIX_RELEASE_VERSION;
const std::string kFolder = kSite + "/dl/v" + kVersion;
const std::string kAsset = "tovarix-linux-amd64";
const std::string kAssetPath = "/dl/v" + kVersion + "/" + kAsset;
const std::string kChecksumsPath = "/dl/v" + kVersion + "/checksums.txt";
// The release server address the test build has built in.
constexpr int kReleasePort = 18444;
const std::string kBase = "https://127.0.0.1:" + std::to_string(kReleasePort);
constexpr uid_t kNobody = 65534;

// Every file of the release folder, at its path below the site.
std::unique_ptr<ReleaseSite> serveRelease() {
  auto site = ReleaseSite::start("127.0.0.1", kReleasePort);
  if (!site) return nullptr;
  for (const auto& e : fs::recursive_directory_iterator(kSite))
    if (e.is_regular_file()) site->serve("/" + fs::relative(e.path(), kSite).string(), readAll(e.path()));
  return site;
}

// A home folder of its own, the test CA for the program and for curl.
std::vector<std::string> envFor(const std::string& home) {
  return {"HOME=" + home,
          "XDG_CONFIG_HOME=" + home + "/config",
          "TOVARIX_LANG=en",
          "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
          "SSL_CERT_FILE=" + testing::caFile(),
          "CURL_CA_BUNDLE=" + testing::caFile()};
}

std::string versionLine() { return "tovarix " + kVersion + "\n"; }

TEST(ReleaseFolder, HoldsWhatTheUpdaterAndTheInstallerRead) {
  EXPECT_EQ(readAll(kSite + "/v"), kVersion + "\n");
  EXPECT_EQ(readAll(kSite + "/resolvers.json"), readAll(testing::testData("lab_builtin.json")));
  const std::string installer = readAll(kSite + "/i");
  EXPECT_EQ(installer.rfind("#!/bin/sh\n", 0), 0u);
  EXPECT_NE(installer.find("base=${TOVARIX_RELEASE_BASE:-" + kBase + "}"), std::string::npos);
  for (const char* placeholder : {"@RELEASE_BASE@", "@INSTALL_URL@"})
    EXPECT_EQ(installer.find(placeholder), std::string::npos) << placeholder;

  // Read with the updater's own parser: every file of the folder has its digest.
  const std::string sums = readAll(kFolder + "/checksums.txt");
  int files = 0;
  for (const auto& e : fs::directory_iterator(kFolder)) {
    const std::string name = e.path().filename().string();
    if (name == "checksums.txt") continue;
    ++files;
    EXPECT_EQ(expectedDigest(sums, name), sha256Hex(readAll(e.path()))) << name;
  }
  EXPECT_TRUE(fs::exists(kFolder + "/" + kAsset));
  EXPECT_TRUE(fs::exists(kFolder + "/tovarix_" + kVersion + "_amd64.deb"));
  EXPECT_EQ(std::count(sums.begin(), sums.end(), '\n'), files);
}

// Each Linux executable and package is built for the machine its name says.
TEST(ReleaseFolder, AssetsMatchTheirArchitectures) {
  struct Case {
    const char* arch;
    unsigned char elfMachine;  // e_machine of the ELF header
  };
  std::vector<Case> cases = {{"amd64", 62}};
  if (TOVARIX_RELEASE_ARM64) cases.push_back({"arm64", 183});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arch);
    const std::string exe = readAll(kFolder + "/tovarix-linux-" + c.arch);
    ASSERT_GT(exe.size(), 20u);
    EXPECT_EQ(exe.substr(0, 4), "\x7f" "ELF");
    EXPECT_EQ(static_cast<unsigned char>(exe[18]), c.elfMachine);
    const std::string deb = kFolder + "/tovarix_" + kVersion + "_" + c.arch + ".deb";
    auto field = runCommand({"/usr/bin/dpkg-deb", "-f", deb, "Architecture"}, {});
    EXPECT_EQ(field.out, std::string(c.arch) + "\n") << field.err;
  }
}

TEST(ReleaseFolder, InstallScriptIsPosixSh) {
  auto dash = runCommand({"/bin/dash", "-n", kSite + "/i"}, {});
  EXPECT_EQ(dash.status, 0) << dash.err;
  if (access("/usr/bin/shellcheck", X_OK) != 0) GTEST_SKIP() << "shellcheck is not installed";
  auto sc = runCommand({"/usr/bin/shellcheck", "-s", "sh", kSite + "/i"}, {});
  EXPECT_EQ(sc.status, 0) << sc.out;
}

// Release builds name no source or build folder of the machine that built
// them. (The loopback settings point into the tree's test data on purpose.)
TEST(ReleaseFolder, ExecutablesCarryNoBuildPath) {
  for (const std::string& exe : {kFolder + "/" + kAsset, kBuild + "/tovarix"}) {
    const std::string bytes = readAll(exe);
    for (const std::string& path : {std::string(TOVARIX_SOURCE_DIR) + "/src/", kBuild})
      EXPECT_EQ(bytes.find(path), std::string::npos) << exe << " names " << path;
  }
}

// What makes the package the same bytes on every rebuild: each entry dated
// at the commit (SOURCE_DATE_EPOCH) and no mode taken from the builder's umask.
TEST(ReleaseFolder, PackageEntriesCarryTheCommitTimeAndFixedModes) {
  const std::string deb = kFolder + "/tovarix_" + kVersion + "_amd64.deb";
  std::string epoch = runCommand({"/usr/bin/git", "-C", TOVARIX_SOURCE_DIR, "log", "-1", "--format=%ct"}, {}).out;
  ASSERT_FALSE(epoch.empty());
  epoch.pop_back();
  std::string when = runCommand({"/bin/date", "-u", "-d", "@" + epoch, "+ %F %T "}, {}).out;
  when.pop_back();
  auto list = runCommand({"/bin/sh", "-c", "dpkg-deb --fsys-tarfile \"$1\" | tar -tv --full-time", "sh", deb},
                         {"TZ=UTC", "PATH=/usr/bin:/bin"});
  ASSERT_EQ(list.status, 0) << list.err;
  std::istringstream lines(list.out);
  int entries = 0;
  for (std::string line; std::getline(lines, line); ++entries) {
    EXPECT_NE(line.find(when), std::string::npos) << line << " is not dated" << when;
    EXPECT_TRUE(line[5] != 'w' && line[8] != 'w') << line;
  }
  EXPECT_GT(entries, 5);
}

const std::string kWindowsAsset = "tovarix-windows-amd64.exe";
const std::string kWindowsUrl = kBase + "/dl/v" + kVersion + "/" + kWindowsAsset;

// scoop's $variables in its regular expressions, as its autoupdate expands them.
std::string scoopRegex(std::string re, const std::string& basename) {
  for (const auto& [var, value] : {std::pair<std::string, std::string>{"$sha256", "([a-fA-F0-9]{64})"},
                                   {"$basename", std::regex_replace(basename, std::regex(R"([.\\+*?^$()\[\]{}|])"),
                                                                    R"(\$&)")}})
    for (std::size_t at; (at = re.find(var)) != std::string::npos;) re.replace(at, var.size(), value);
  return re;
}

std::string firstGroup(const std::string& text, const std::string& re) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(re)) ? m[1].str() : "";
}

TEST(ReleaseFolder, ScoopManifestInstallsTheWindowsAssetAndFollowsNewReleases) {
  const auto m = nlohmann::json::parse(readAll(kSite + "/tovarix.json"), nullptr, false);
  ASSERT_FALSE(m.is_discarded()) << readAll(kSite + "/tovarix.json");
  const std::string sha = sha256Hex(readAll(kFolder + "/" + kWindowsAsset));
  EXPECT_EQ(m.value("version", ""), kVersion);
  for (const char* key : {"description", "homepage", "license"})
    EXPECT_FALSE(m.value(key, "").empty()) << key;
  EXPECT_EQ(m["architecture"]["64bit"]["url"], kWindowsUrl);
  EXPECT_EQ(m["architecture"]["64bit"]["hash"], sha);
  EXPECT_EQ(m["bin"], nlohmann::json::parse(R"([["tovarix-windows-amd64.exe", "tovarix"]])"));

  // checkver finds this version in the site's v, autoupdate this asset and its digest in checksums.txt.
  EXPECT_EQ(m["checkver"]["url"], kBase + "/v");
  EXPECT_EQ(firstGroup(readAll(kSite + "/v"), m["checkver"]["regex"]), kVersion);
  const auto& next = m["autoupdate"]["architecture"]["64bit"];
  std::string url = next["url"];
  url.replace(url.find("$version"), 8, kVersion);
  EXPECT_EQ(url, kWindowsUrl);
  EXPECT_EQ(next["hash"]["url"], "$baseurl/checksums.txt");
  const std::string sums = readAll(kFolder + "/checksums.txt");
  EXPECT_EQ(firstGroup(sums, scoopRegex(next["hash"]["regex"], kWindowsAsset)), sha) << sums;
}

// Every manifest of a folder, read by PyYAML and handed over as JSON (dates as text).
nlohmann::json yamlFiles(const std::string& dir) {
  auto r = runCommand({"/usr/bin/python3", "-c",
                       "import json, os, sys, yaml\n"
                       "d = sys.argv[1]\n"
                       "json.dump({f: yaml.safe_load(open(os.path.join(d, f))) for f in os.listdir(d)},"
                       " sys.stdout, default=str)\n",
                       dir},
                      {});
  if (r.status != 0) ADD_FAILURE() << r.err;
  return nlohmann::json::parse(r.out, nullptr, false);
}

TEST(ReleaseFolder, WingetManifestsInstallTheWindowsAssetAsTovarix) {
  if (runCommand({"/usr/bin/python3", "-c", "import yaml"}, {}).status != 0)
    GTEST_SKIP() << "PyYAML (python3-yaml) is not installed";
  const std::string id = "tovarix.tovarix";
  const auto files = yamlFiles(kSite + "/winget/manifests/t/tovarix/tovarix/" + kVersion);
  ASSERT_TRUE(files.is_object());
  ASSERT_EQ(files.size(), 3u) << files.dump(1);
  const std::pair<std::string, std::string> kinds[] = {
      {id + ".yaml", "version"}, {id + ".installer.yaml", "installer"}, {id + ".locale.en-US.yaml", "defaultLocale"}};
  for (const auto& [file, type] : kinds) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(files.contains(file));
    const auto& f = files[file];
    EXPECT_EQ(f["PackageIdentifier"], id);
    EXPECT_EQ(f["PackageVersion"], kVersion);  // a string, not a number
    EXPECT_EQ(f["ManifestType"], type);
    EXPECT_EQ(f["ManifestVersion"], "1.6.0");
  }
  EXPECT_EQ(files[id + ".yaml"]["DefaultLocale"], "en-US");

  const auto& installer = files[id + ".installer.yaml"];
  EXPECT_EQ(installer["InstallerType"], "portable");
  EXPECT_EQ(installer["Commands"], nlohmann::json::array({"tovarix"}));
  ASSERT_EQ(installer["Installers"].size(), 1u);
  const auto& x64 = installer["Installers"][0];
  EXPECT_EQ(x64["Architecture"], "x64");
  EXPECT_EQ(x64["InstallerUrl"], kWindowsUrl);
  std::string sha = sha256Hex(readAll(kFolder + "/" + kWindowsAsset));
  std::transform(sha.begin(), sha.end(), sha.begin(), ::toupper);
  EXPECT_EQ(x64["InstallerSha256"], sha);

  const auto& locale = files[id + ".locale.en-US.yaml"];
  EXPECT_EQ(locale["PackageLocale"], "en-US");
  for (const char* key : {"Publisher", "PackageName", "License", "ShortDescription"})
    EXPECT_TRUE(locale[key].is_string() && !locale[key].get<std::string>().empty()) << key;
}

// The release was made with the throwaway code-signing key (tests/release/signing_key.sh).
const std::string kKeys = TOVARIX_RELEASE_KEYS;
const std::string kStandIn = kKeys + "/stand-in.exe";

testing::commandRun verifySignature(const std::string& exe, const std::string& caFile) {
  return runCommand({"/usr/bin/osslsigncode", "verify", "-CAfile", caFile, "-TSA-CAfile", caFile, "-in", exe},
                    {"PATH=/usr/bin:/bin"});
}

TEST(WindowsSignature, ReleaseSignsTheExecutableBeforeItIsHashed) {
  const std::string exe = kFolder + "/" + kWindowsAsset;
  auto ours = verifySignature(exe, kKeys + "/ca.pem");
  EXPECT_EQ(ours.status, 0) << ours.out << ours.err;
  EXPECT_NE(ours.out.find("Text description: tovarix\n"), std::string::npos) << ours.out;
  EXPECT_NE(ours.out.find("URL description: " + std::string(siteURL) + "\n"), std::string::npos) << ours.out;
  auto other = verifySignature(exe, kKeys + "/other-ca.pem");
  EXPECT_NE(other.status, 0) << "another CA vouches for the signature:\n" << other.out;

  // Every digest the release publishes is the signed file's, none the unsigned one's.
  const std::string signedSha = sha256Hex(readAll(exe));
  ASSERT_NE(signedSha, sha256Hex(readAll(kStandIn)));
  EXPECT_EQ(expectedDigest(readAll(kFolder + "/checksums.txt"), kWindowsAsset), signedSha);
  const auto scoop = nlohmann::json::parse(readAll(kSite + "/tovarix.json"), nullptr, false);
  EXPECT_EQ(scoop["architecture"]["64bit"]["hash"], signedSha);
  const std::string winget =
      readAll(kSite + "/winget/manifests/t/tovarix/tovarix/" + kVersion + "/tovarix.tovarix.installer.yaml");
  std::string upper = signedSha;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_NE(winget.find("InstallerSha256: " + upper + "\n"), std::string::npos) << winget;
}

// scripts/sign.sh on its own, with each way of naming (or not naming) a key.
TEST(WindowsSignature, SignScriptSignsOnlyWithAWholeKeyAndNeverShowsItsSecret) {
  const std::string p12 = "TOVARIX_SIGN_PKCS12=" + kKeys + "/code.p12";
  const std::string pass = "TOVARIX_SIGN_PASSFILE=" + kKeys + "/pass";
  const std::vector<std::string> token = {"SOFTHSM2_CONF=" + kKeys + "/softhsm2.conf",
                                          "TOVARIX_SIGN_PKCS11_MODULE=/usr/lib/softhsm/libsofthsm2.so",
                                          "TOVARIX_SIGN_PKCS11_KEY=pkcs11:token=tovarix;object=code;type=private",
                                          "TOVARIX_SIGN_PKCS11_CERT=" + kKeys + "/code-chain.pem"};
  auto withToken = [&](const std::string& pinFile) {
    auto env = token;
    env.push_back("TOVARIX_SIGN_PASSFILE=" + kKeys + "/" + pinFile);
    return env;
  };
  struct Case {
    const char* name;
    std::vector<std::string> env;
    bool timeStamped;  // run beside a loopback time-stamp server named in TOVARIX_SIGN_TIMESTAMP_URL
    bool signs;  // else the file is left as it was
    int status;
    const char* says;  // on standard error
  };
  const Case cases[] = {
      {"no key", {}, false, false, 0, "tovarix.exe is unsigned"},
      {"PKCS#12 and its password", {p12, pass}, false, true, 0, "signed tovarix.exe"},
      {"PKCS#12 and a time stamp", {p12, pass}, true, true, 0, "signed tovarix.exe"},
      {"wrong password", {p12, "TOVARIX_SIGN_PASSFILE=" + kKeys + "/ca.pem"}, false, false, 1,
       "signing tovarix.exe failed"},
      {"no password file", {p12}, false, false, 1, "needs TOVARIX_SIGN_PASSFILE"},
      {"PKCS#11 token and its PIN", withToken("pin"), false, true, 0, "signed tovarix.exe"},
      {"PKCS#11 token, wrong PIN", withToken("pass"), false, false, 1, "signing tovarix.exe failed"},
      {"two keys", {p12, pass, "TOVARIX_SIGN_PKCS11_MODULE=/nowhere.so"}, false, false, 1, "not both"},
      {"token without its key", {"TOVARIX_SIGN_PKCS11_MODULE=/nowhere.so"}, false, false, 1,
       "needs TOVARIX_SIGN_PKCS11_KEY"},
      // Nothing listens on port 1: a time stamp that cannot be had fails the signing.
      {"time-stamp server away", {p12, pass, "TOVARIX_SIGN_TIMESTAMP_URL=http://127.0.0.1:1"}, false, false, 1,
       "signing tovarix.exe failed"},
  };
  std::vector<std::string> secrets = {readAll(kKeys + "/pass"), readAll(kKeys + "/pin")};
  for (auto& secret : secrets) secret.pop_back();  // the newline
  const std::string unsignedBytes = readAll(kStandIn);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = testing::tempDir();
    const std::string exe = dir + "/tovarix.exe";
    fs::copy_file(kStandIn, exe);
    auto env = c.env;
    env.push_back("PATH=/usr/bin:/bin");
    std::vector<std::string> argv = {"/bin/bash", std::string(TOVARIX_SOURCE_DIR) + "/scripts/sign.sh", exe,
                                     std::string(siteURL)};
    if (c.timeStamped) {
      const std::string tsa = std::string(TOVARIX_SOURCE_DIR) + "/tests/release/tsa_server.py";
      argv.insert(argv.begin(), {"/usr/bin/python3", tsa, kKeys});
    }
    auto r = runCommand(argv, env);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::size_t at = r.err.find(c.says);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(c.says, at + 1), std::string::npos) << "said twice: " << r.err;
    for (const auto& secret : secrets)
      for (const std::string& text : {r.out, r.err}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
    if (c.signs) {
      auto v = verifySignature(exe, kKeys + "/ca.pem");
      EXPECT_EQ(v.status, 0) << v.out << v.err;
      EXPECT_EQ(v.out.find("Timestamp Server Signature verification: ok") != std::string::npos, c.timeStamped)
          << v.out;
    } else {
      EXPECT_EQ(readAll(exe), unsignedBytes);
    }
    // No half-signed copy left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  }
}

TEST(ReleaseRoundTrip, UpdateReplacesThePreviousVersionWithTheNewBuild) {
  auto site = serveRelease();
  ASSERT_TRUE(site) << "port " << kReleasePort << " is taken";
  const std::string root = testing::tempDir();
  const std::string exe = root + "/bin/tovarix";
  fs::create_directory(root + "/bin");
  fs::copy_file(testing::programPath(), exe);
  const std::string previous = readAll(exe);
  ASSERT_NE(runCommand({exe, "-V"}, envFor(root)).out, versionLine()) << "the test build must be older";

  auto update = runCommand({exe, "--update"}, envFor(root));
  EXPECT_EQ(update.status, 0) << update.err;
  EXPECT_NE(update.err.find("Updated to v" + kVersion), std::string::npos) << update.err;
  EXPECT_EQ(readAll(exe), readAll(kFolder + "/" + kAsset));
  EXPECT_EQ(readAll(exe + ".old"), previous);
  EXPECT_EQ(site->asked(kChecksumsPath), 1);

  auto now = runCommand({exe, "-V"}, envFor(root));
  EXPECT_EQ(now.status, 0);
  EXPECT_EQ(now.out, versionLine());
}

// `curl -fsSL <site>/i | sh`, exactly as a user runs it, with dash as sh.
struct installCase {
  const char* name;
  std::function<void(ReleaseSite&)> tamper;  // changes what the site serves
  bool systemBinExists;
  bool asNobody;  // an ordinary user, for whom the system folder is not writable
  int status;
  const char* says;  // on standard output when installed, else on standard error
  const char* installedIn;  // "system", "home" or "" (nothing installed)
};

TEST(InstallScript, InstallsOnlyWhatTheChecksumsVouchFor) {
  const installCase cases[] = {
      {"system folder writable", nullptr, true, false, 0, "tovarix install: installed tovarix ", "system"},
      {"no system folder", nullptr, false, false, 0, "is not on your PATH", "home"},
      {"system folder not writable", nullptr, true, true, 0, "tovarix install: installed tovarix ", "home"},
      {"digest differs",
       [](ReleaseSite& s) { s.serve(kChecksumsPath, sha256Hex("something else") + "  " + kAsset + "\n"); }, true,
       false, 1, "tovarix install: checksum mismatch for tovarix-linux-amd64", ""},
      {"asset not in the list",
       [](ReleaseSite& s) { s.serve(kChecksumsPath, sha256Hex("x") + "  tovarix-windows-amd64.exe\n"); }, true, false,
       1, "has no line for tovarix-linux-amd64; nothing installed", ""},
      {"asset missing", [](ReleaseSite& s) { s.serve(kAssetPath, testing::HttpReply{404, "not found\n"}); }, true, false, 1,
       "tovarix install: no tovarix-linux-amd64 in release", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asNobody && getuid() != 0) continue;  // only root can become another user
    auto site = serveRelease();
    ASSERT_TRUE(site) << "port " << kReleasePort << " is taken";
    if (c.tamper) c.tamper(*site);

    const std::string root = testing::tempDir();
    const std::string home = root + "/home", sys = root + "/usr-local-bin";
    fs::create_directory(home);
    if (c.systemBinExists) fs::create_directory(sys);
    std::vector<std::string> argv = {"/bin/dash", "-c", "curl -fsSL " + kBase + "/i | dash"};
    auto env = envFor(home);
    env.push_back("TOVARIX_SYSTEM_BIN=" + sys);
    if (c.asNobody) {
      // The user needs its home and a CA file it can read wherever the build is.
      ::chmod(root.c_str(), 0755);
      ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
      fs::copy_file(testing::caFile(), root + "/ca.pem");
      ::chmod((root + "/ca.pem").c_str(), 0644);
      std::erase_if(env, [](const std::string& e) { return e.rfind("CURL_CA_BUNDLE=", 0) == 0; });
      env.push_back("CURL_CA_BUNDLE=" + root + "/ca.pem");
      argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    auto r = runCommand(argv, env);

    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.says), std::string::npos) << r.out << r.err;
    const std::string installed = std::string(c.installedIn) == "system" ? sys + "/tovarix"
                                  : std::string(c.installedIn) == "home" ? home + "/.local/bin/tovarix"
                                                                         : "";
    for (const auto& where : {sys + "/tovarix", home + "/.local/bin/tovarix"})
      EXPECT_EQ(fs::exists(where), where == installed) << where;
    if (!installed.empty()) {
      EXPECT_EQ(readAll(installed), readAll(kFolder + "/" + kAsset));
      EXPECT_EQ(runCommand({installed, "-V"}, env).out, versionLine());
    }
    if (c.systemBinExists) EXPECT_EQ(fs::exists(sys + "/.tovarix-install"), false);
  }
}

// The install script asks uname for the machine; a stand-in uname on PATH
// plays each one.
TEST(InstallScript, PicksTheAssetOfTheMachine) {
  struct Case {
    const char* machine;
    const char* asset;  // empty: no release for it
  };
  std::vector<Case> cases = {{"x86_64", "tovarix-linux-amd64"}, {"riscv64", ""}};
  if (TOVARIX_RELEASE_ARM64) {
    cases.push_back({"aarch64", "tovarix-linux-arm64"});
    cases.push_back({"arm64", "tovarix-linux-arm64"});
  }
  auto site = serveRelease();
  ASSERT_TRUE(site) << "port " << kReleasePort << " is taken";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    const std::string root = testing::tempDir();
    fs::create_directories(root + "/fake");
    testing::writeAll(root + "/fake/uname",
                      std::string("#!/bin/sh\n[ \"$1\" = -m ] && { echo ") + c.machine + "; exit 0; }\nexec /bin/uname \"$@\"\n");
    ::chmod((root + "/fake/uname").c_str(), 0755);
    auto env = envFor(root);
    std::erase_if(env, [](const std::string& e) { return e.rfind("PATH=", 0) == 0; });
    env.push_back("PATH=" + root + "/fake:/usr/sbin:/usr/bin:/sbin:/bin");
    env.push_back("TOVARIX_SYSTEM_BIN=" + root);
    auto r = runCommand({"/bin/dash", "-c", "curl -fsSL " + kBase + "/i | dash"}, env);
    if (*c.asset == '\0') {
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_NE(r.err.find(std::string("no release for the architecture ") + c.machine), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(root + "/tovarix"));
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readAll(root + "/tovarix"), readAll(kFolder + "/" + c.asset));
  }
}

// Installed and removed with apt as a user does; root only, and never over a
// tovarix package the machine already has.
TEST(Package, InstallsWithAptAndRemovesCleanly) {
  if (getuid() != 0) GTEST_SKIP() << "installing a package needs root";
  const auto env = envFor(testing::tempDir());
  if (runCommand({"/usr/bin/dpkg-query", "-W", "tovarix"}, env).status == 0)
    GTEST_SKIP() << "a tovarix package is installed on this machine";
  // apt reads the file as its own unprivileged user.
  const std::string dir = testing::tempDir();
  ::chmod(dir.c_str(), 0755);
  const std::string deb = "tovarix_" + kVersion + "_amd64.deb";
  fs::copy_file(kFolder + "/" + deb, dir + "/" + deb);

  auto depends = runCommand({"/usr/bin/dpkg-deb", "-f", dir + "/" + deb, "Depends"}, env).out;
  for (const char* want : {"libc6", "libcurl4", "libssl3", "libgnutls30", "ca-certificates"})
    EXPECT_NE(depends.find(want), std::string::npos) << want << " in " << depends;
  for (const char* linkedIn : {"libldns", "libngtcp2", "libstdc++"})
    EXPECT_EQ(depends.find(linkedIn), std::string::npos) << linkedIn << " in " << depends;

  auto apt = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/apt-get", "-y", "-q"});
    auto e = env;
    e.push_back("DEBIAN_FRONTEND=noninteractive");
    return runCommand(args, e, dir);
  };
  // Removed again whatever the checks below find.
  struct removeAtEnd {
    std::function<void()> remove;
    ~removeAtEnd() { remove(); }
  } guard{[&] { apt({"remove", "--purge", "tovarix"}); }};
  auto install = apt({"install", "./" + deb});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  EXPECT_EQ(runCommand({"/usr/bin/man", "-w", "tovarix"}, env).out, "/usr/share/man/man1/tovarix.1.gz\n");
  for (const char* f : {"/usr/share/bash-completion/completions/tovarix", "/usr/share/zsh/vendor-completions/_tovarix",
                        "/usr/share/fish/vendor_completions.d/tovarix.fish"})
    EXPECT_TRUE(fs::exists(f)) << f;
  auto v = runCommand({"/usr/bin/tovarix", "-V"}, env);
  EXPECT_EQ(v.out, versionLine()) << v.err;

  auto remove = apt({"remove", "--purge", "tovarix"});
  EXPECT_EQ(remove.status, 0) << remove.out << remove.err;
  EXPECT_FALSE(fs::exists("/usr/bin/tovarix"));
  EXPECT_FALSE(fs::exists("/usr/share/man/man1/tovarix.1.gz"));
  EXPECT_NE(runCommand({"/usr/bin/dpkg-query", "-W", "tovarix"}, env).status, 0);
}

TEST(CmakeInstall, PutsEveryFileInItsPlaceUnderAnyPrefix) {
  struct prefixCase {
    std::string prefix;
    bool destdir;  // as a package stages /usr
    const char* zshDir;
  };
  const std::string tmp = testing::tempDir();
  const prefixCase cases[] = {
      {tmp + "/opt/tovarix", false, "site-functions"},
      {"/usr", true, "vendor-completions"},
      {"/usr/local", true, "site-functions"},
  };
  const std::string cmake = TOVARIX_CMAKE;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    const std::string stage = c.destdir ? testing::tempDir() : "";
    auto env = envFor(tmp);
    if (c.destdir) env.push_back("DESTDIR=" + stage);
    auto r = runCommand({cmake, "--install", kBuild, "--prefix", c.prefix}, env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string p = stage + c.prefix;
    for (const std::string& f : std::vector<std::string>{"/bin/tovarix", "/share/man/man1/tovarix.1.gz",
                                 "/share/bash-completion/completions/tovarix",
                                 "/share/zsh/" + std::string(c.zshDir) + "/_tovarix",
                                 "/share/fish/vendor_completions.d/tovarix.fish"})
      EXPECT_TRUE(fs::exists(p + f)) << f;
    EXPECT_EQ(runCommand({p + "/bin/tovarix", "-V"}, env).out, versionLine());
  }
}

// The completions offer the values the program takes; the resolver ids come
// from the program's own list. bash always; fish and zsh where installed.
TEST(Completion, OffersEveryValue) {
  auto ids = runCommand({kFolder + "/" + kAsset, "--offline", "--list"}, envFor(testing::tempDir()));
  std::vector<std::string> allIds;
  for (std::size_t at = 0; at < ids.out.size();) {
    std::size_t nl = ids.out.find('\n', at);
    std::string line = ids.out.substr(at, nl - at);
    allIds.push_back(line.substr(0, line.find(' ')));
    at = nl + 1;
  }
  ASSERT_FALSE(allIds.empty());
  struct completionCase {
    std::string bashWords;  // after "tovarix"; the last one is being completed
    std::string fishLine;   // the command line typed so far
    std::vector<std::string> want;
  };
  const completionCase cases[] = {
      {"--proto udp,d", "tovarix --proto udp,d", {"udp,dot", "udp,doh", "udp,doh3", "udp,doq"}},
      {"-g ''", "tovarix -g ", {"global", "cn", "region"}},
      {"--lang = zh", "tovarix --lang zh", {"zh-CN", "zh-TW"}},
      {"-o ''", "tovarix -o ", {"md", "json", "csv", "html"}},
      {"--rank ''", "tovarix --rank ", {"score", "web"}},
      {"-r ''", "tovarix -r ", allIds},
      {"--no-", "tovarix --no-", {"--no-system", "--no-color", "--no-history"}},
  };
  auto words = [](std::string text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    std::sort(out.begin(), out.end());
    return out;
  };
  const bool fish = access("/usr/bin/fish", X_OK) == 0;
  for (auto c : cases) {
    SCOPED_TRACE(c.fishLine);
    std::sort(c.want.begin(), c.want.end());
    auto bash = runCommand({"/bin/bash", "-c",
                            "source " + kBuild + "/dist/tovarix.bash; COMP_WORDS=(tovarix " + c.bashWords +
                                "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _tovarix; echo \"${COMPREPLY[*]}\""},
                           {});
    EXPECT_EQ(words(bash.out), c.want) << bash.err;
    if (!fish) continue;
    // fish prints "value<TAB>description" lines; the values are what counts.
    auto f = runCommand({"/usr/bin/fish", "-c",
                         "source " + kBuild + "/dist/tovarix.fish; complete -C '" + c.fishLine + "' | cut -f1"},
                        {"HOME=" + testing::tempDir(), "PATH=/usr/bin:/bin"});
    EXPECT_EQ(words(f.out), c.want) << f.err;
  }
  if (access("/usr/bin/zsh", X_OK) == 0)
    EXPECT_EQ(runCommand({"/usr/bin/zsh", "-n", kBuild + "/dist/_tovarix"}, {}).status, 0);
}

}  // namespace
}  // namespace tovarix
