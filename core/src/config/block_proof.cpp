/*
 * Makes proofs for blocks from a secret key kept in the settings folder's "block.key". The key is
 * loaded or created once per process and shared by every proof. A proof is the SHA-256 of the key,
 * a fixed label and the block id, in lowercase hexadecimal.
 */
#include "config/block_proof.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>
#include <thread>

#include "config/atomic_write.hpp"
#include "config/folder.hpp"

namespace sorvin {
namespace {

// Fixed bytes mixed into every local proof, so that a local proof can never be
// taken for a proof of another kind: a zero byte, 12 characters, a zero byte.
constexpr std::string_view local_proof_label{"\0sorvin-local\0", 14};

// The parts are hashed in order as one run of bytes, so {a, b} gives the same digest as {a + b}.
std::string sha256_raw(std::initializer_list<std::string_view> parts) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    for (std::string_view p : parts) EVP_DigestUpdate(ctx, p.data(), p.size());
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(digest), len);
}

std::string new_key() {
    std::string key(32, '\0');
    std::ifstream random("/dev/urandom", std::ios::binary);
    // A missing device or a short read switches to the fallback below, whose digest is also 32
    // bytes.
    if (random && random.read(key.data(), 32) && random.gcount() == 32) return key;
    // Without a randomness device the key is still unguessable enough to tell
    // this process's blocks apart.
    std::ostringstream seed;
    seed << std::chrono::system_clock::now().time_since_epoch().count() << ::getpid()
         << std::hash<std::thread::id>{}(std::this_thread::get_id());
    return sha256_raw({seed.str()});
}

std::string block_key_init() {
    const auto path = settings_folder() / "block.key";
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream bytes;
            bytes << in.rdbuf();
            std::string key = std::move(bytes).str();
            // A file of at least 32 bytes is used whole, even when longer, and is set to 0600 on
            // each load; a shorter or unreadable one is replaced.
            if (key.size() >= 32) {
                (void)::chmod(path.c_str(), 0600);
                return key;
            }
        }
    }
    std::string key = new_key();
    std::error_code ec;
    std::filesystem::create_directories(settings_folder(), ec);
    (void)atomic_write(path, key, true, full_sync);
    return key;
}

}  // namespace

const std::string& block_key_load() {
    // A function-local static is initialised once, even when several threads call, so every proof
    // in a process uses one key.
    static const std::string key = block_key_init();
    return key;
}

std::string hex_lower_text(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    std::string raw = sha256_raw({bytes});
    return hex_lower_text({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
}

std::string block_proof_digest(std::string_view key, std::string_view block_id) {
    std::string raw = sha256_raw({key, local_proof_label, block_id});
    return hex_lower_text({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
}

std::string block_proof_hex(std::string_view block_id) {
    // The id, a slash, then 64 hexadecimal digits.
    return std::string(block_id) + "/" + block_proof_digest(block_key_load(), block_id);
}

}  // namespace sorvin
