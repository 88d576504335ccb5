/*
 * Encrypts and decrypts tone files with DES in ECB mode with OpenSSL padding turned off. des_ecb
 * builds the cipher once, in a library context of its own, and run_des uses it with a fresh cipher
 * context on every call. OpenSSL failures become ToneCipherError, with the reason taken from the
 * error queue. The public functions check the key length first and manage the padding themselves:
 * encryption appends ';' bytes, and decryption requires whole blocks and returns any padding
 * unchanged.
 */
#include "tones/tone_cipher.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>

namespace korvane {

namespace {

// The DES block size and key size, in bytes.
constexpr std::size_t BLOCK = 8;

// Pops the oldest queued error and then clears the rest, so a later failure does not report this
// one.
std::string openssl_reason() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "no reason given";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

// DES lives in OpenSSL's legacy provider. It is loaded into a library
// context of Korvane's own, so TLS and everything else in the process keep
// the default providers alone. Made once, never changed.
struct DesCipher {
  OSSL_LIB_CTX* context = nullptr;
  OSSL_PROVIDER* legacy = nullptr;
  OSSL_PROVIDER* standard = nullptr;
  EVP_CIPHER* cipher = nullptr;

  // If any step fails, cipher stays null, and des_ecb reports that on every call.
  DesCipher() {
    context = OSSL_LIB_CTX_new();
    if (context == nullptr) return;
    legacy = OSSL_PROVIDER_load(context, "legacy");
    standard = OSSL_PROVIDER_load(context, "default");
    if (legacy && standard) cipher = EVP_CIPHER_fetch(context, "DES-ECB", nullptr);
  }
  // Each provider loaded is unloaded before its context goes.
  ~DesCipher() {
    EVP_CIPHER_free(cipher);
    if (standard) OSSL_PROVIDER_unload(standard);
    if (legacy) OSSL_PROVIDER_unload(legacy);
    OSSL_LIB_CTX_free(context);
  }
  DesCipher(const DesCipher&) = delete;
  DesCipher& operator=(const DesCipher&) = delete;
};

const EVP_CIPHER& des_ecb() {
  // A function-local static is built once on first use, even when several threads call at the same
  // time, and is destroyed at exit.
  static const DesCipher des;
  if (des.cipher == nullptr) {
    throw ToneCipherError("DES is not available from OpenSSL's legacy provider: " + openssl_reason());
  }
  return *des.cipher;
}

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

void check_key(std::string_view key) {
  if (key.size() != BLOCK) {
    throw ToneCipherError("the tone file key must be 8 bytes in UTF-8 (8 plain characters), not " +
                          std::to_string(key.size()));
  }
}

std::string run_des(std::string_view input, std::string_view key, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.data());
  // Padding is off because the input already consists of whole blocks, so OpenSSL neither adds nor
  // strips a padding block.
  if (!context || EVP_CipherInit_ex2(context.get(), &des_ecb(), key_bytes, nullptr, encrypt ? 1 : 0, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
    throw ToneCipherError("DES cannot be set up: " + openssl_reason());
  }
  // One spare block covers the room OpenSSL asks for beyond the input. For 16 input bytes the
  // buffer is 24, written is 16, finished is 0, and resize leaves 16.
  std::string output(input.size() + BLOCK, '\0');
  auto* out = reinterpret_cast<unsigned char*>(output.data());
  int written = 0;
  int finished = 0;
  if (EVP_CipherUpdate(context.get(), out, &written, reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(context.get(), out + written, &finished) != 1) {
    throw ToneCipherError(std::string("DES ") + (encrypt ? "encryption" : "decryption") +
                          " failed: " + openssl_reason());
  }
  output.resize(static_cast<std::size_t>(written + finished));
  return output;
}

}  // namespace

std::string encrypt_tone_file(std::string_view plaintext, std::string_view key) {
  check_key(key);
  std::string padded(plaintext);
  // Pads to the next multiple of 8 with ';': 13 bytes get 3 more, 16 bytes get none, and an empty
  // text stays empty.
  padded.append((BLOCK - padded.size() % BLOCK) % BLOCK, ';');
  return run_des(padded, key, true);
}

std::string decrypt_tone_file(std::string_view ciphertext, std::string_view key) {
  check_key(key);
  // The length is checked here so that the error can name it, before OpenSSL fails on a partial
  // block.
  if (ciphertext.size() % BLOCK != 0) {
    throw ToneCipherError("an encrypted tone file is a multiple of 8 bytes long, not " +
                          std::to_string(ciphertext.size()));
  }
  return run_des(ciphertext, key, false);
}

std::string decrypt_tone_text(std::string_view ciphertext, std::string_view key) {
  std::string text = decrypt_tone_file(ciphertext, key);
  // Every NUL byte is removed, wherever it stands in the text, not only trailing ones.
  std::erase(text, '\0');
  return text;
}

}  // namespace korvane
