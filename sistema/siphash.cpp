/*
 * Computes a 64-bit SipHash-1-3 through OpenSSL's EVP_MAC interface. One template context, holding
 * the algorithm, key, rounds and output size, is built on first use and kept until the process
 * ends; each hash feeds its bytes to a duplicate and finishes that, leaving the template
 * untouched. OpenSSL failures come out as std::runtime_error.
 */
#include "sistema/siphash.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace kuvo::sistema {

namespace {

struct LiberarMac {
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct LiberarContexto {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// Fetching the algorithm is the costly part; do it once. A context set up with the key and
// rounds is duplicated per call, which keeps the function thread-safe and cheap.
const EVP_MAC_CTX* plantilla() {
    // Threads that arrive together wait for a single initialisation. If the lambda throws, the
    // static stays unset and the next call tries again.
    static const std::unique_ptr<EVP_MAC_CTX, LiberarContexto> ctx = [] {
        // Released when the lambda ends; the context holds its own reference to the algorithm.
        std::unique_ptr<EVP_MAC, LiberarMac> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr));
        if (!mac) throw std::runtime_error("OpenSSL sin SIPHASH");
        std::unique_ptr<EVP_MAC_CTX, LiberarContexto> c(EVP_MAC_CTX_new(mac.get()));
        if (!c) throw std::runtime_error("OpenSSL sin contexto SIPHASH");
        unsigned int c_rondas = 1, d_rondas = 3;
        size_t tam = 8;
        // The parameters point at the locals above rather than copying them, so those must live
        // until EVP_MAC_init has read them.
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rondas),
            OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rondas),
            OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &tam),
            OSSL_PARAM_construct_end(),
        };
        std::array<unsigned char, 16> clave{};
        if (EVP_MAC_init(c.get(), clave.data(), clave.size(), params) != 1) {
            throw std::runtime_error("OpenSSL no acepta SipHash-1-3");
        }
        return c;
    }();
    return ctx.get();
}

}  // namespace

std::uint64_t siphash13(std::span<const std::uint8_t> bytes) {
    std::unique_ptr<EVP_MAC_CTX, LiberarContexto> ctx(EVP_MAC_CTX_dup(plantilla()));
    if (!ctx) throw std::runtime_error("OpenSSL sin memoria");
    std::array<unsigned char, 8> salida{};
    size_t escrito = 0;
    if (EVP_MAC_update(ctx.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_MAC_final(ctx.get(), salida.data(), &escrito, salida.size()) != 1 || escrito != 8) {
        throw std::runtime_error("SipHash falló");
    }
    std::uint64_t v = 0;
    // Byte 7 goes in first and ends up highest, whatever the machine's byte order: output 02 01
    // followed by six zeros gives 1 * 256 + 2 = 258.
    for (int i = 7; i >= 0; --i) v = (v << 8) | salida[static_cast<size_t>(i)];
    return v;
}

// Views the same bytes without copying, so a text and its bytes hash alike.
std::uint64_t siphash13(std::string_view bytes) {
    return siphash13(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace kuvo::sistema
