// RSA key pairs for the tests of the encrypted login: the public key in the devices' text form
// "modulus,exponent" (hexadecimal) and decryption of the SDK's hexadecimal ciphertexts.
#pragma once

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/rsa.h>

#include <string>
#include <vector>

class RsaTestKey {
public:
    // Made once per size and kept for the run: 2048-bit keys take a moment to make.
    static RsaTestKey& OfBits(unsigned bits)
    {
        static RsaTestKey k1024(1024), k2048(2048);
        return bits == 2048 ? k2048 : k1024;
    }

    const std::string& PublicText() const { return m_public; }

    // The plain text of a ciphertext given as hexadecimal characters; "<failed>" when it does not
    // decrypt.
    std::string DecryptHex(const std::string& hex)
    {
        std::vector<unsigned char> cipher;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            cipher.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        if (cipher.size() != mbedtls_rsa_get_len(&m_rsa))
            return "<failed>";
        unsigned char plain[512];
        std::size_t length = 0;
        if (mbedtls_rsa_pkcs1_decrypt(&m_rsa, mbedtls_ctr_drbg_random, &m_random, MBEDTLS_RSA_PRIVATE, &length,
                                      cipher.data(), plain, sizeof plain) != 0)
            return "<failed>";
        return std::string(reinterpret_cast<char*>(plain), length);
    }

    ~RsaTestKey()
    {
        mbedtls_rsa_free(&m_rsa);
        mbedtls_ctr_drbg_free(&m_random);
        mbedtls_entropy_free(&m_entropy);
    }

private:
    explicit RsaTestKey(unsigned bits)
    {
        mbedtls_entropy_init(&m_entropy);
        mbedtls_ctr_drbg_init(&m_random);
        mbedtls_ctr_drbg_seed(&m_random, mbedtls_entropy_func, &m_entropy, nullptr, 0);
        mbedtls_rsa_init(&m_rsa, MBEDTLS_RSA_PKCS_V15, 0);
        mbedtls_rsa_gen_key(&m_rsa, mbedtls_ctr_drbg_random, &m_random, bits, 65537);
        mbedtls_mpi n, e;
        mbedtls_mpi_init(&n);
        mbedtls_mpi_init(&e);
        mbedtls_rsa_export(&m_rsa, &n, nullptr, nullptr, nullptr, &e);
        char text[1200];
        std::size_t length = 0;
        mbedtls_mpi_write_string(&n, 16, text, sizeof text, &length);
        m_public = text;
        mbedtls_mpi_write_string(&e, 16, text, sizeof text, &length);
        m_public += ",";
        m_public += text;
        mbedtls_mpi_free(&n);
        mbedtls_mpi_free(&e);
    }

    mbedtls_entropy_context m_entropy;
    mbedtls_ctr_drbg_context m_random;
    mbedtls_rsa_context m_rsa;
    std::string m_public;
};
