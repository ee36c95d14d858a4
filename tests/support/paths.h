#pragma once
// Where the tests find their certificates, data and the built program.
#include <string>
#include <vector>

namespace tovarix::testing {

/// The test CA certificate (also in SSL_CERT_FILE while tests run).
std::string caFile();
/// A CA that signed none of the test certificates.
std::string otherCaFile();
/// Server certificate and key valid for localhost, *.lab.test and 127.0.0.1-120.
std::string serverCertFile();
std::string serverKeyFile();
/// tests/data/NAME
std::string testData(const std::string& name);
/// The built tovarix program.
std::string programPath();
/// The command that starts the program at path (the built one or a copy):
/// the path itself, or behind the emulator a cross-built test tree runs under.
std::vector<std::string> programCommand(const std::string& path);
/// A fresh temporary folder, removed at exit.
std::string tempDir();

}  // namespace tovarix::testing
