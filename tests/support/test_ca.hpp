// A throwaway certificate authority and a server certificate signed by it, made at test
// time, for HTTPS doubles that libcurl and WebKitGTK are to trust.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace velun::test {

struct TestCa {
    std::filesystem::path ca_bundle;    // PEM: the CA certificate only
    std::filesystem::path server_cert;  // PEM: the server certificate
    std::filesystem::path server_key;   // PEM: its private key
    std::string ca_pem;
};

// Writes the three files into dir (created when missing). The server certificate names
// every host in hosts and the address 127.0.0.1. Throws std::runtime_error on failure.
TestCa make_test_ca(const std::filesystem::path& dir, const std::vector<std::string>& hosts);

}  // namespace velun::test
