// Downloading, verifying and replacing a copy of an executable in a
// temporary folder, with the release served on loopback.
#include "updater/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "support/paths.h"
#include "support/scoped_env.h"
#include "updater/update_helpers.h"

namespace tovarix {
namespace {

using testing::AsNobody;
using testing::folderState;
using testing::HttpReply;
using testing::readAll;
using testing::ReleaseSite;
using testing::writeAll;

constexpr const char* kVersion = "0.3.0";
const std::string kAsset = assetName();
const std::string kOldProgram = "#!/bin/sh\necho old-tovarix\n";
const std::string kNewProgram = "#!/bin/sh\necho new-tovarix\n";

std::string runAndRead(const std::string& path) {
  std::string out;
  FILE* p = ::popen(path.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string sumsFor(const std::string& bytes) { return sha256Hex(bytes) + "  " + kAsset + "\n"; }

// A folder with an installed "old" program, and a release site serving a new one.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing::tempDir() + "/bin";
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    exe = dir + "/tovarix";
    writeAll(exe, kOldProgram);
    ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
    site = ReleaseSite::start();
    ASSERT_TRUE(site);
    publish(*site, "/dl/v0.3.0/", kNewProgram, sumsFor(kNewProgram));
  }

  static void publish(ReleaseSite& s, const std::string& folder, const std::string& asset, const std::string& sums) {
    s.serve(folder + kAsset, asset);
    s.serve(folder + "checksums.txt", sums);
  }

  updateResult update(const std::string& secondBase = "") {
    return installRelease({site->base(), secondBase}, kVersion, exe);
  }

  std::string dir, exe;
  std::unique_ptr<ReleaseSite> site;
};

TEST_F(Install, ReplacesTheExecutableAndKeepsTheOld) {
  auto r = update();
  ASSERT_FALSE(r.err) << r.err->text;
  EXPECT_EQ(r.path, exe);
  EXPECT_EQ(runAndRead(exe), "new-tovarix\n");
  EXPECT_EQ(readAll(exe + ".old"), kOldProgram);
  EXPECT_FALSE(std::filesystem::exists(dir + "/.tovarix-update"));
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask) << std::oct << st.st_mode;

  auto reqs = site->server().requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/dl/v0.3.0/" + kAsset);
  EXPECT_EQ(reqs[1].target, "/dl/v0.3.0/checksums.txt");
  EXPECT_EQ(reqs[0].header("User-Agent"), reqs[1].header("User-Agent"));
  EXPECT_NE(reqs[0].header("User-Agent").find("tovarix/"), std::string::npos);
}

TEST_F(Install, SecondUpdateReplacesTheEarlierOld) {
  ASSERT_FALSE(update().err);
  const std::string newer = "#!/bin/sh\necho newer-tovarix\n";
  publish(*site, "/dl/v0.3.0/", newer, sumsFor(newer));
  auto r = update();
  ASSERT_FALSE(r.err) << r.err->text;
  EXPECT_EQ(runAndRead(exe), "newer-tovarix\n");
  EXPECT_EQ(readAll(exe + ".old"), kNewProgram);
  EXPECT_EQ(folderState(dir).size(), 2u);
}

TEST_F(Install, FollowsALinkToTheRealFile) {
  std::string link = testing::tempDir() + "/tovarix-link";
  std::filesystem::create_symlink(exe, link);
  auto r = installRelease({site->base(), ""}, kVersion, link);
  ASSERT_FALSE(r.err) << r.err->text;
  EXPECT_EQ(r.path, exe);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(runAndRead(link), "new-tovarix\n");
}

TEST_F(Install, ChecksumLinesThatMatch) {
  const std::string d = sha256Hex(kNewProgram);
  const std::string kLists[] = {
      d + "  " + kAsset + "\r\n",
      std::string(64, '0') + "  " + kAsset + "\n" + d + "  " + kAsset + "\n",  // last line wins
      d + "  tovarix-windows-amd64.exe\n" + d + "\t" + kAsset,
  };
  for (const auto& list : kLists) {
    writeAll(exe, kOldProgram);
    site->serve("/dl/v0.3.0/checksums.txt", list);
    auto r = update();
    EXPECT_FALSE(r.err) << list << (r.err ? r.err->text : "");
    EXPECT_EQ(readAll(exe), kNewProgram) << list;
  }
}

// Every way the bytes can fail to match leaves the folder exactly as it was.
TEST_F(Install, MismatchChangesNothing) {
  const std::string d = sha256Hex(kNewProgram);
  std::string upper = d;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* what;
    std::string asset, list;
  };
  const Case kCases[] = {
      {"other digest", kNewProgram, sha256Hex("something else") + "  " + kAsset + "\n"},
      {"upper case", kNewProgram, upper + "  " + kAsset + "\n"},
      {"star prefix", kNewProgram, d + " *" + kAsset + "\n"},
      {"right line first", kNewProgram, d + "  " + kAsset + "\n" + std::string(64, 'a') + "  " + kAsset + "\n"},
      {"other platform's line", kNewProgram, d + "  tovarix-linux-riscv64\n"},
      {"short digest", kNewProgram, d.substr(0, 63) + "  " + kAsset + "\n"},
      {"empty list", kNewProgram, ""},
      {"truncated asset", kNewProgram.substr(0, 10), d + "  " + kAsset + "\n"},
  };
  writeAll(dir + "/tovarix.old", "an earlier old one");
  auto before = folderState(dir);
  for (const auto& c : kCases) {
    publish(*site, "/dl/v0.3.0/", c.asset, c.list);
    auto r = update();
    ASSERT_TRUE(r.err) << c.what;
    EXPECT_EQ(r.err->text, "checksum mismatch for " + kAsset) << c.what;
    EXPECT_FALSE(r.denied) << c.what;
    EXPECT_EQ(folderState(dir), before) << c.what;
  }
}

TEST_F(Install, AssetPastTheCapFails) {
  // The list vouches for the whole file, but no more than 64 MiB are read.
  HttpReply huge{200, kNewProgram};
  huge.padding = kAssetCap + 1024;
  std::string whole = kNewProgram + std::string(huge.padding, ' ');
  site->serve("/dl/v0.3.0/" + kAsset, huge);
  site->serve("/dl/v0.3.0/checksums.txt", sumsFor(whole));
  whole.clear();
  auto before = folderState(dir);
  auto r = update();
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err->text.find(kAsset + ": the answer is larger than"), std::string::npos) << r.err->text;
  EXPECT_EQ(folderState(dir), before);
}

TEST_F(Install, DownloadFailures) {
  auto before = folderState(dir);

  // Missing asset, no second source: the asset's address and the status.
  site->serve("/dl/v0.3.0/" + kAsset, HttpReply{404, ""});
  auto r = update();
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->text, site->base() + "/dl/v0.3.0/" + kAsset + ": 404 Not Found");

  // Missing list: its own address.
  publish(*site, "/dl/v0.3.0/", kNewProgram, "");
  site->serve("/dl/v0.3.0/checksums.txt", HttpReply{403, ""});
  r = update();
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->text, site->base() + "/dl/v0.3.0/checksums.txt: 403 Forbidden");

  // A redirect to plain HTTP is refused rather than followed.
  site->serve("/dl/v0.3.0/" + kAsset, HttpReply{302, "", {{"Location", "http://127.0.0.1:1/x"}}});
  r = update();
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err->text.find("/dl/v0.3.0/" + kAsset), std::string::npos) << r.err->text;

  EXPECT_EQ(folderState(dir), before);
}

TEST_F(Install, SecondSourceServesBothFiles) {
  auto github = ReleaseSite::start();
  ASSERT_TRUE(github);
  publish(*github, "/download/v0.3.0/", kNewProgram, sumsFor(kNewProgram));

  // The first source has the asset but no list: the list never comes from
  // another source than the asset.
  site->serve("/dl/v0.3.0/checksums.txt", HttpReply{404, ""});
  auto r = update(github->base());
  ASSERT_FALSE(r.err) << r.err->text;
  EXPECT_EQ(github->asked("/download/v0.3.0/" + kAsset), 1);
  EXPECT_EQ(github->asked("/download/v0.3.0/checksums.txt"), 1);

  // Nothing on the first source: the second's files are used.
  writeAll(exe, kOldProgram);
  site->serve("/dl/v0.3.0/" + kAsset, HttpReply{404, ""});
  r = update(github->base());
  ASSERT_FALSE(r.err) << r.err->text;
  EXPECT_EQ(readAll(exe), kNewProgram);

  // Both fail: the last source's error.
  github->serve("/download/v0.3.0/" + kAsset, HttpReply{404, ""});
  r = update(github->base());
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->text, github->base() + "/download/v0.3.0/" + kAsset + ": 404 Not Found");
}

class InstallDenied : public Install {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch the file-system user";
    Install::SetUp();
    // Readable by the unprivileged user, so only the writing is refused.
    std::string root = std::filesystem::path(dir).parent_path().string();
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    std::string ca = root + "/ca.pem";
    std::filesystem::copy_file(testing::caFile(), ca);
    ASSERT_EQ(::chmod(ca.c_str(), 0644), 0);
    env.set("SSL_CERT_FILE", ca);
  }
  testing::ScopedEnv env;
};

TEST_F(InstallDenied, UnwritableFolder) {
  auto before = folderState(dir);
  updateResult r;
  {
    AsNobody drop;
    r = update();
  }
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(r.denied) << r.err->text;
  EXPECT_EQ(r.path, exe);
  EXPECT_EQ(folderState(dir), before);
}

TEST_F(InstallDenied, ExecutableThatCannotBeMovedAside) {
  // A sticky folder anyone may write to, with the executable owned by root:
  // the new file can be written, but the old one cannot be renamed.
  ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
  auto before = folderState(dir);
  updateResult r;
  {
    AsNobody drop;
    r = update();
  }
  ASSERT_TRUE(r.err);
  EXPECT_FALSE(r.denied) << "only a refused write or final rename is the permission error";
  EXPECT_NE(r.err->text.find("rename"), std::string::npos) << r.err->text;
  EXPECT_EQ(folderState(dir), before);
}

}  // namespace
}  // namespace tovarix
