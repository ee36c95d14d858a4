#pragma once
// Where the tests find their certificates, data and the built program.
#include <string>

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
/// A fresh temporary folder, removed at exit.
std::string tempDir();

}  // namespace tovarix::testing
