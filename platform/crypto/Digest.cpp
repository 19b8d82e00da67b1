#include "platform/crypto/Digest.hpp"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace platform::crypto {
namespace {

using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Context makeContext(const EVP_MD* algorithm) {
    Context context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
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

std::string digestOfFile(const EVP_MD* algorithm, const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), file.string());
    std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* descriptor) {
        ::close(*descriptor);
        delete descriptor;
    });
    auto context = makeContext(algorithm);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), file.string());
        }
        update(context.get(), buffer.data(), static_cast<std::size_t>(count));
    }
    return finish(context.get());
}

}  // namespace

std::string Digest::sha256(std::string_view data) { return digestOf(EVP_sha256(), data); }
std::string Digest::sha1(std::string_view data) { return digestOf(EVP_sha1(), data); }
std::string Digest::sha256OfFile(const std::filesystem::path& file) { return digestOfFile(EVP_sha256(), file); }
std::string Digest::sha1OfFile(const std::filesystem::path& file) { return digestOfFile(EVP_sha1(), file); }

}  // namespace platform::crypto
