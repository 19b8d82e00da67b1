/*
 * Produces hexadecimal SHA-256 and SHA-1 through OpenSSL's EVP interface. One-shot digests run
 * makeContext, update and finish on a fresh context. Hasher keeps a context behind a pointer so
 * data can be fed over time. File digests stream through Hasher::updateFromFile, holding only a 1
 * MiB buffer. OpenSSL failures become std::runtime_error and read failures std::system_error.
 */
#include "platform/crypto/Digest.hpp"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace platform::crypto {
namespace {

using ContextHandle = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

ContextHandle makeContext(const EVP_MD* algorithm) {
    ContextHandle context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // If initialisation fails, the unique_ptr frees the context as the throw unwinds.
    if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1) {
        throw std::runtime_error("cannot start a digest");
    }
    return context;
}

void update(EVP_MD_CTX* context, const void* data, std::size_t size) {
    if (EVP_DigestUpdate(context, data, size) != 1) throw std::runtime_error("cannot update a digest");
}

std::string finish(EVP_MD_CTX* context) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1) throw std::runtime_error("cannot finish a digest");
    // Each byte becomes two characters, high nibble first: SHA-256's 32 bytes give 64 characters,
    // and SHA-1's 20 give 40.
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0x0F]);
    }
    return text;
}

std::string digestOf(const EVP_MD* algorithm, std::string_view data) {
    auto context = makeContext(algorithm);
    update(context.get(), data.data(), data.size());
    return finish(context.get());
}

}  // namespace

std::string Digest::sha256(std::string_view data) { return digestOf(EVP_sha256(), data); }
std::string Digest::sha1(std::string_view data) { return digestOf(EVP_sha1(), data); }

std::string Digest::sha256OfFile(const std::filesystem::path& file) {
    Hasher hasher(Hasher::Algorithm::sha256);
    hasher.updateFromFile(file);
    return hasher.finish();
}

std::string Digest::sha1OfFile(const std::filesystem::path& file) {
    Hasher hasher(Hasher::Algorithm::sha1);
    hasher.updateFromFile(file);
    return hasher.finish();
}

struct Digest::Hasher::Context {
    explicit Context(const EVP_MD* algorithm) : handle(makeContext(algorithm)) {}
    // EVP_MD_CTX_copy_ex duplicates the running state, so the copy and the original can be fed and
    // finished separately.
    Context(const Context& other) : handle(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        if (!handle || EVP_MD_CTX_copy_ex(handle.get(), other.handle.get()) != 1) {
            throw std::runtime_error("cannot copy a digest");
        }
    }
    ContextHandle handle;
};

Digest::Hasher::Hasher(Algorithm algorithm)
    : context_(std::make_unique<Context>(algorithm == Algorithm::sha256 ? EVP_sha256() : EVP_sha1())) {}

Digest::Hasher::Hasher(const Hasher& other) : context_(std::make_unique<Context>(*other.context_)) {}

Digest::Hasher& Digest::Hasher::operator=(const Hasher& other) {
    // Skips the copy on self-assignment. Otherwise the new context is built before the old one is
    // released.
    if (this != &other) context_ = std::make_unique<Context>(*other.context_);
    return *this;
}

Digest::Hasher::~Hasher() = default;

void Digest::Hasher::update(std::string_view data) {
    // Qualified because the member update hides the free function of the same name.
    platform::crypto::update(context_->handle.get(), data.data(), data.size());
}

void Digest::Hasher::updateFromFile(const std::filesystem::path& file, std::optional<std::uint64_t> limit) {
    // O_CLOEXEC keeps the descriptor out of child processes started with exec.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), file.string());
    // Closes the descriptor on every exit, including the throws below.
    std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* descriptor) {
        ::close(*descriptor);
        delete descriptor;
    });
    std::vector<char> buffer(1 << 20);
    // Without a limit, remaining starts at UINT64_MAX, so only end of file stops the loop.
    std::uint64_t remaining = limit.value_or(UINT64_MAX);
    while (remaining > 0) {
        // Reads at most a buffer or what remains: a limit of 100 reads 100 bytes once, and 3 MiB
        // reads three 1 MiB chunks.
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining));
        const ssize_t count = ::read(fd, buffer.data(), wanted);
        if (count < 0) {
            // A read interrupted by a signal is retried.
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), file.string());
        }
        if (count == 0) {
            // With a limit, end of file before it is an error; without one, end of file is the
            // normal stop.
            if (limit) throw std::system_error(EIO, std::generic_category(), file.string() + " ended early");
            break;
        }
        update(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
        remaining -= static_cast<std::uint64_t>(count);
    }
}

std::string Digest::Hasher::finish() { return platform::crypto::finish(context_->handle.get()); }

}  // namespace platform::crypto
