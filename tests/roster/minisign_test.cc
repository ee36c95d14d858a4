/*
 * Checks the minisign key parser and signature verifier against material made by the test signers.
 * Valid keys and signatures are generated first, then damaged in one spot per table row, so that a
 * row reaches one particular check and its exact error text. The verifier's success value is the
 * trusted comment, which the accepted rows compare as well.
 */
#include "roster/minisign.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "minisign_signer.h"

namespace tovarix {
namespace {

using testing::otherSigner;
using testing::testSigner;

constexpr std::string_view kFile = "## quad\n\nsdns://AgcAAAAAAAAADTIxNy4xNjkuMjAuMjIADWRucy5hYS5uZXQudWsKL2Rucy1xdWVyeQ\n";

// Takes the signer's key through the real parser. A function that returns a value cannot use
// ASSERT, so a parse failure is recorded and an all-default key is handed back.
minisignKey keyOf(const testing::minisignSigner& s) {
  auto k = parseMinisignKey(s.publicKey());
  EXPECT_TRUE(k) << k.error().text;
  return k ? *k : minisignKey{};
}

// Replaces line i (0-based) of a .minisig.
std::string withLine(const std::string& sig, std::size_t i, const std::string& line) {
  // Index 0 is the untrusted comment, 1 the signature, 2 the trusted comment and 3 the global
  // signature; at throws on an index past the end.
  auto lines = splitText(sig, "\n");
  lines.at(i) = line;
  return joinText(lines, "\n");
}

std::string flipped(std::string s, std::size_t at) {
  s.at(at) ^= 0x01;
  return s;
}

TEST(ParseMinisignKey, ReadsTheKeyAloneOrAPubFile) {
  const std::string pub = testSigner().publicKey();
  struct Case {
    const char* what;
    std::string in;
    bool ok;
  };
  // The refused rows isolate single checks. Cutting the 56-character key to 40 leaves valid base64
  // of 30 bytes, so only the length is wrong; "ED" plus 40 bytes has the right 42-byte length but
  // the wrong tag; and the "not base64" row differs from the accepted list key in its last
  // character alone.
  const Case cases[] = {
      {"bare", pub, true},
      {"bare with newline and spaces", "  " + pub + " \n", true},
      {"pub file", "untrusted comment: minisign public key 7A1C5E0F\n" + pub + "\n", true},
      {"pub file with CRLF", "untrusted comment: minisign public key\r\n" + pub + "\r\n", true},
      {"the DNSCrypt list's key", "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3", true},
      {"empty", "", false},
      {"comment only", "untrusted comment: x\n", false},
      {"two keys", pub + "\n" + pub, false},
      {"cut short", pub.substr(0, 40), false},
      {"not base64", "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO!", false},
      {"other algorithm", testing::base64("ED" + std::string(40, 'x')), false},
      {"a signature instead", testSigner().sign(kFile), false},
  };
  for (const auto& c : cases) {
    auto k = parseMinisignKey(c.in);
    EXPECT_EQ(bool(k), c.ok) << c.what;
    // EXPECT_EQ above does not stop the test, so the error is read only when the parse really
    // failed.
    if (!c.ok && !k) {
      EXPECT_EQ(k.error().text, "not a minisign public key") << c.what;
    }
  }
  auto k = parseMinisignKey(pub);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->keyId, testSigner().keyId);
}

TEST(VerifyMinisign, AcceptsGoodSignaturesAndNamesEachFault) {
  const auto signer = testSigner();
  const minisignKey key = keyOf(signer);
  // Carries the good key's id with another public key, so the id comparison passes and the
  // signature check itself has to refuse.
  minisignKey sameIdOtherKey = keyOf(otherSigner());
  sameIdOtherKey.keyId = key.keyId;
  // The reverse case: the right public key under an id that differs in one bit, which only the id
  // comparison can catch.
  minisignKey otherId = key;
  otherId.keyId[0] ^= 1;

  const std::string hashed = signer.sign(kFile, true);
  const std::string plain = signer.sign(kFile, false);
  const std::string sigLine = splitText(hashed, "\n")[1];

  struct Case {
    const char* what;
    minisignKey key;
    std::string file;
    std::string sig;
    std::string wantErr;  // "" = verifies
  };
  // Some rows depend on exact sizes. The signature line holds 2 + 8 + 64 = 74 bytes in 100
  // characters, so its first 96 are still valid base64 but decode to 72 bytes. "RX" in place of
  // the first two characters turns the tag "ED" into "Et". For "three lines", the search starts
  // before the final newline and so finds the one that precedes the last line. The global
  // signature taken from the "other" comment covers the same file signature, since Ed25519 is
  // deterministic, so only the comment differs.
  const Case cases[] = {
      {"hashed", key, std::string(kFile), hashed, ""},
      {"plain", key, std::string(kFile), plain, ""},
      {"CRLF lines", key, std::string(kFile), withLine(withLine(hashed, 0, "untrusted comment: x\r"), 2,
                                                         splitText(hashed, "\n")[2] + "\r"), ""},
      {"empty file", key, "", signer.sign(""), ""},
      {"byte flipped in file, hashed", key, flipped(std::string(kFile), 5), hashed, "signature does not verify"},
      {"byte flipped in file, plain", key, flipped(std::string(kFile), 5), plain, "signature does not verify"},
      {"file cut", key, std::string(kFile.substr(1)), hashed, "signature does not verify"},
      {"wrong key, same id", sameIdOtherKey, std::string(kFile), hashed, "signature does not verify"},
      {"wrong key id", otherId, std::string(kFile), hashed, "signature key id does not match the key"},
      {"signed by another key", key, std::string(kFile), otherSigner().sign(kFile),
       "signature key id does not match the key"},
      {"tampered trusted comment", key, std::string(kFile),
       withLine(hashed, 2, "trusted comment: timestamp:1800000000\tfile:list"), "trusted comment does not verify"},
      {"global signature of another comment", key, std::string(kFile),
       withLine(hashed, 3, splitText(signer.sign(kFile, true, "other"), "\n")[3]), "trusted comment does not verify"},
      {"three lines", key, std::string(kFile), hashed.substr(0, hashed.rfind('\n', hashed.size() - 2)),
       "not a minisign signature"},
      {"empty", key, std::string(kFile), "", "not a minisign signature"},
      {"no untrusted comment", key, std::string(kFile), withLine(hashed, 0, "comment: x"), "not a minisign signature"},
      {"no trusted comment prefix", key, std::string(kFile), withLine(hashed, 2, "trusted comment:x"),
       "not a minisign signature"},
      {"signature line cut", key, std::string(kFile), withLine(hashed, 1, sigLine.substr(0, 96)),
       "not a minisign signature"},
      {"unknown algorithm", key, std::string(kFile), withLine(hashed, 1, "RX" + sigLine.substr(2)),
       "not a minisign signature"},
      {"text after the signature", key, std::string(kFile), hashed + "more\n", "not a minisign signature"},
      {"a public key instead", key, std::string(kFile), signer.publicKey(), "not a minisign signature"},
  };
  for (const auto& c : cases) {
    auto got = verifyMinisign(c.key, c.file, c.sig);
    if (c.wantErr.empty()) {
      EXPECT_TRUE(got) << c.what << ": " << got.error().text;
      if (got) {
        EXPECT_EQ(*got, "timestamp:1700000000\tfile:list") << c.what;
      }
    } else {
      // A wrongly accepted signature holds no error to read, so the test has to stop here.
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().text, c.wantErr) << c.what;
    }
  }
}

}  // namespace
}  // namespace tovarix
