/*
 * Checks the tone-file cipher, DES in ECB mode with an 8-byte key, against known vectors in both
 * directions. It covers its semicolon padding to whole 8-byte blocks and its ToneCipherError, with
 * a reason, for bad key or ciphertext lengths. It also checks that a wrong key yields other bytes
 * rather than an error, and that using the cipher leaves OpenSSL's default library context without
 * DES.
 */
#include "tones/tone_cipher.hpp"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

// Hex digits are read two at a time, e.g. "85E8" gives the bytes 0x85 and 0xE8. A trailing odd
// digit is dropped because of the at + 1 < size test, and stoi throws on a non-hex pair.
std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
  }
  return bytes;
}

TEST(ToneCipher, PublishedDesVectorsInBothDirections) {
  struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const std::vector<Vector> vectors = {
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},  // the textbook example
      {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},  // NIST variable-plaintext test, first entry
      {"0000000000000000", "8000000000000000", "95F8A5E5DD31D900"},  // the same: the low bits are parity only
      {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
  };
  for (const auto& vector : vectors) {
    // Keys here are raw bytes from hex, not typed text.
    const std::string key = from_hex(vector.key), plain = from_hex(vector.plain), cipher = from_hex(vector.cipher);
    EXPECT_EQ(encrypt_tone_file(plain, key), cipher) << vector.key;
    EXPECT_EQ(decrypt_tone_file(cipher, key), plain) << vector.key;
  }
}

TEST(ToneCipher, EveryBlockOnItsOwnUnderATypedKey) {
  // ECB: equal blocks give equal ciphertext blocks, with no chaining value.
  const std::string block = from_hex("02E94A6DE45DD7DF");
  EXPECT_EQ(encrypt_tone_file("Korvane!Korvane!", "Secret#1"), block + block);
}

TEST(ToneCipher, TextIsPaddedWithSemicolonsToWholeBlocksAndComesBackWithThem) {
  const std::string line = "[Tone1]\r\ndescription = Löschzug Süd\r\n";
  struct Case {
    std::size_t length, encrypted;
  };
  // 803 bytes gain 5 semicolons to reach 808, while 808 and 0 gain none. The text has multibyte
  // letters and resize cuts by bytes, so the padding counts bytes, not characters.
  for (const Case c : {Case{0, 0}, Case{803, 808}, Case{808, 808}, Case{1, 8}, Case{7, 8}, Case{9, 16}}) {
    std::string text;
    while (text.size() < c.length) text += line;
    text.resize(c.length);
    const std::string encrypted = encrypt_tone_file(text, "Secret#1");
    EXPECT_EQ(encrypted.size(), c.encrypted) << c.length;
    // Decryption returns the padding semicolons with the text; it does not strip them.
    EXPECT_EQ(decrypt_tone_file(encrypted, "Secret#1"), text + std::string(c.encrypted - c.length, ';')) << c.length;
  }
}

// The key must be exactly 8 bytes in UTF-8, so "Schlüsse" (8 characters, 9 bytes) fails. The
// ciphertext must be a multiple of 8 bytes.
TEST(ToneCipher, KeysAndLengthsDesCannotUseAreRefusedWithTheReason) {
  struct Case {
    std::string key;
    std::string ciphertext;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"Secret7", std::string(8, 'x'), "must be 8 bytes in UTF-8 (8 plain characters), not 7"},
      {"Schlüsse", std::string(8, 'x'), "not 9"},  // 8 characters, 9 bytes
      {"", "", "not 0"},
      {"Secret#1", std::string(12, 'x'), "a multiple of 8 bytes long, not 12"},
  };
  for (const auto& c : cases) {
    try {
      decrypt_tone_file(c.ciphertext, c.key);
      // This is reached only if decryption returned instead of throwing.
      ADD_FAILURE() << "accepted key '" << c.key << "' with " << c.ciphertext.size() << " bytes";
    } catch (const ToneCipherError& refused) {
      EXPECT_NE(std::string(refused.what()).find(c.reason), std::string::npos) << refused.what();
    }
  }
  EXPECT_THROW(encrypt_tone_file("tones", "Secret7"), ToneCipherError);
}

TEST(ToneCipher, AWrongKeyGivesOtherBytesNotAnError) {
  const std::string encrypted = encrypt_tone_file("[Tone1]\ndescription = Engine 5\n", "Secret#1");
  const std::string wrong = decrypt_tone_file(encrypted, "Secret#2");
  EXPECT_EQ(wrong.size(), encrypted.size());
  // The output keeps the ciphertext's length but none of the plain text.
  EXPECT_EQ(wrong.find("description"), std::string::npos);
}

TEST(ToneCipher, TheRestOfTheProcessKeepsTheDefaultProvidersAlone) {
  encrypt_tone_file("Korvane!", "Secret#1");
  // DES-ECB lives in OpenSSL's legacy provider. A failed fetch from the default context after an
  // encryption shows that the cipher did not load that provider there.
  EVP_CIPHER* des = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
  EXPECT_EQ(des, nullptr) << "the legacy provider was loaded into the default library context";
  EVP_CIPHER_free(des);
  // This clears the error the failed fetch queued, so later OpenSSL calls in the process do not
  // see it.
  ERR_clear_error();
}

}  // namespace
}  // namespace korvane
