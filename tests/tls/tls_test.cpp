// The hosted-edition client's certificate check, from outside: the probe program (the
// real curl client; Schannel in the Windows build, under Wine) against a loopback HTTPS
// fake whose certificate a test CA signed.
//
// TOVRA_PROBE_CMD, when set, runs the probe, its parts separated by "|" (the Windows
// build: "scripts/wine-run|build-windows/tests/tls/site_probe.exe"); paths handed to a
// Windows probe are written as Wine's Z: drive paths.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "tests/support/fake_site.h"
#include "tests/support/outside_program.h"

namespace tovra::testing {
namespace {

const OutsideProgram& prober() {
  static const OutsideProgram p = OutsideProgram::from_env("TOVRA_PROBE_CMD", TOVRA_PROBE_BIN);
  return p;
}
bool windows_probe() { return prober().windows; }
std::string probe_path(const std::string& p) { return prober().path(p); }

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The probe's one line of output.
std::string probe(const std::vector<std::string>& args) {
  std::string cmd;
  for (const auto& p : prober().command) cmd += quoted(p) + " ";
  for (const auto& a : args) cmd += quoted(a) + " ";
  cmd += "2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return "popen failed";
  std::string out;
  std::array<char, 4096> buf;
  while (fgets(buf.data(), buf.size(), f)) out += buf.data();
  pclose(f);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool under_wine() {
  static const bool wine = probe({"--system"}) == "wine";
  return wine;
}

class Tls : public ::testing::Test {
 protected:
  // The certificate names localhost and 127.0.0.1; curl's Schannel check of a given CA
  // file matches host names only, so the URL names localhost (still the loopback fake).
  std::string url() const {
    std::string u = site.url();
    u.replace(u.find("127.0.0.1"), 9, "localhost");
    return u;
  }
  TestCertificates certs;
  FakeSite site{FakeSite::Tls{certs.cert, certs.key}};
};

TEST_F(Tls, ACertificateOfAnUntrustedCaIsRefusedWithTheSystemsRoots) {
  if (under_wine()) GTEST_SKIP() << "Wine's Schannel accepts any server certificate when it checks it itself";
  std::string out = probe({url()});
  EXPECT_EQ(out.rfind("network-error ", 0), 0u) << out;
  EXPECT_EQ(site.count("ping"), 0u) << "no request may pass an unchecked connection";
}

TEST_F(Tls, ACertificateOfAnotherCaThanTheGivenOneIsRefused) {
  TestCertificates other;
  std::string out = probe({url(), "--ca", probe_path(other.ca)});
  EXPECT_EQ(out.rfind("network-error ", 0), 0u) << out;
  EXPECT_EQ(site.count("ping"), 0u) << "no request may pass an unchecked connection";
}

TEST_F(Tls, TheSameCertificateIsAcceptedWithItsCaGiven) {
  EXPECT_EQ(probe({url(), "--ca", probe_path(certs.ca)}), "status 200");
  EXPECT_EQ(site.count("ping"), 1u);
}

TEST_F(Tls, AnotherHostNameThanTheCertificatesIsRefused) {
  // The certificate names 127.0.0.1 and localhost only.
  std::string u = site.url();
  u.replace(u.find("127.0.0.1"), 9, "127.0.0.2");
  std::string out = probe({u, "--ca", probe_path(certs.ca)});
  EXPECT_EQ(out.rfind("network-error ", 0), 0u) << out;
  EXPECT_EQ(site.count("ping"), 0u);
}

// Windows: the CA trusted in the user's root store, where Schannel itself looks.
TEST_F(Tls, TrustedInTheSystemsRootStoreTheCertificateIsAccepted) {
  if (!windows_probe()) GTEST_SKIP() << "the Linux roots are system files";
  EXPECT_EQ(probe({url(), "--trust", probe_path(certs.ca)}), "status 200");
  if (under_wine()) GTEST_SKIP() << "Wine's Schannel accepts any server certificate: no refusal to compare with";
  std::string after = probe({url()});
  EXPECT_EQ(after.rfind("network-error ", 0), 0u) << "the CA is gone again: " << after;
}

// The revocation check is best effort (Schannel, the Windows build): a certificate whose
// authority's list cannot be fetched (a router that lets nothing but the hosted edition
// through, a flaky link) is accepted; one the list names as revoked is still refused.
class TlsRevocation : public ::testing::Test {
 protected:
  static std::string localhost_url(const FakeSite& s) {
    std::string u = s.url();
    u.replace(u.find("127.0.0.1"), 9, "localhost");
    return u;
  }
  // Where the certificates say their list is: the plain fake, which answers every
  // request with the list given to serve().
  std::string list_url() const { return "http://127.0.0.1:" + std::to_string(lists.port()) + "/tovra-test.crl"; }
  void serve(const std::string& crl) {
    lists.on("", [crl](const SiteCall&) { return SiteReply::raw(200, crl, "application/pkix-crl"); });
  }
  FakeSite lists;  // plain HTTP, where the certificates say their lists are
};

TEST_F(TlsRevocation, ACertificateWhoseListCannotBeFetchedIsAccepted) {
  TestCertificates certs("http://127.0.0.1:9/tovra-test.crl");  // nothing listens there
  FakeSite site{FakeSite::Tls{certs.cert, certs.key}};
  EXPECT_EQ(probe({localhost_url(site), "--ca", probe_path(certs.ca)}), "status 200");
  EXPECT_EQ(site.count("ping"), 1u);
}

TEST_F(TlsRevocation, ACertificateTheListDoesNotNameIsAccepted) {
  TestCertificates certs(list_url());
  serve(certs.crl(false));
  FakeSite site{FakeSite::Tls{certs.cert, certs.key}};
  EXPECT_EQ(probe({localhost_url(site), "--ca", probe_path(certs.ca)}), "status 200");
}

TEST_F(TlsRevocation, ACertificateTheListNamesAsRevokedIsRefused) {
  if (!windows_probe()) GTEST_SKIP() << "curl over OpenSSL checks no revocation without a list file of its own";
  if (under_wine()) GTEST_SKIP() << "Wine's chain check fetches the list but lets a revoked certificate pass";
  TestCertificates certs(list_url());
  serve(certs.crl(true));
  FakeSite site{FakeSite::Tls{certs.cert, certs.key}};
  std::string out = probe({localhost_url(site), "--ca", probe_path(certs.ca)});
  EXPECT_EQ(out.rfind("network-error ", 0), 0u) << out;
  EXPECT_GE(lists.count(), 1u) << "the list was fetched";
  EXPECT_EQ(site.count("ping"), 0u) << "no request may pass a revoked certificate";
}

}  // namespace
}  // namespace tovra::testing
