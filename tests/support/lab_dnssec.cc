#include "support/lab_dnssec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "roster/target.h"
#include "support/lab.h"
#include "support/paths.h"
#include "transport/ask.h"
#include "transport/message.h"
#include "transport/new_client.h"

namespace tovarix::testing {
namespace {

constexpr const char* kResolverIP = "127.0.0.50";
constexpr const char* kAuthIP = "127.0.0.51";
constexpr auto kStartLimit = std::chrono::seconds(15);
constexpr auto kStopLimit = std::chrono::seconds(5);
constexpr Nanos kProbeTimeout = 200 * kMillisecond;

int spawn(const std::string& log, const std::vector<std::string>& argv) {
  const int pid = ::fork();
  if (pid != 0) return pid;
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 1);
  ::dup2(fd, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

void stop(int pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + kStopLimit;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Ready once the validator gives AD for the signed name, which needs both servers.
bool validating() {
  target t;
  t.proto = Proto::udp;
  t.ip = kResolverIP;
  t.c = newClient(t);
  const auto until = std::chrono::steady_clock::now() + kStartLimit;
  bool ok = false;
  while (!ok && std::chrono::steady_clock::now() < until) {
    answer a = ask(t, Context::background(), kLabGood, kTypeA, kProbeTimeout);
    ok = a.ok() && a.ad;
    if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  t.c->close();
  return ok;
}

}  // namespace

LabDnssec::LabDnssec() {
  dir_ = tempDir();
  const std::string cmd = "bash '" + testData("lab_dnssec.sh") + "' '" + dir_ + "' '" + serverCertFile() + "' '" +
                          serverKeyFile() + "' " + kResolverIP + " " + kAuthIP + " " + std::to_string(kLabDohPort) +
                          " > '" + dir_ + "/setup.log' 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << "cannot sign the lab zones:\n" << logText();
    return;
  }
  nsd_ = spawn(dir_ + "/nsd.out", {"nsd", "-d", "-c", dir_ + "/nsd.conf"});
  unbound_ = spawn(dir_ + "/unbound.out", {"unbound", "-d", "-c", dir_ + "/unbound.conf"});
  ready_ = validating();
  if (!ready_) ADD_FAILURE() << "the lab validator does not validate:\n" << logText();
}

LabDnssec::~LabDnssec() {
  stop(unbound_);
  stop(nsd_);
}

std::string LabDnssec::logText() const {
  std::stringstream s;
  for (const char* f : {"/setup.log", "/nsd.out", "/nsd.log", "/unbound.out"}) {
    std::ifstream in(dir_ + f);
    s << "--- " << f << "\n" << in.rdbuf() << "\n";
  }
  return s.str();
}

}  // namespace tovarix::testing
