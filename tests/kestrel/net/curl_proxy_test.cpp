// The HTTPS transport through a real proxy (tinyproxy) on 127.0.0.1: https goes through a CONNECT
// tunnel with the server's certificate still checked against the request's host name, a proxy
// that refuses, wants credentials or is down ends the request with a status of its own, the
// no-proxy list bypasses it, and the environment's proxy variables are never used.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kestrel/base/main_loop.h"
#include "kestrel/net/connection_manager.h"
#include "kestrel/net/curl_transport_config.h"
#include "kestrel/net/network_status.h"
#include "kestrel/net/server_info.h"
#include "tests/kestrel/net/curl_test_support.h"
#include "tests/support/proxy_server.h"

namespace quire_test::curl {
namespace {

using quire_test::ProxyServer;

class CurlProxyTest : public CurlTest {
 protected:
  void SetUp() override {
    if (!ProxyServer::Available()) GTEST_SKIP() << "tinyproxy is not installed (scripts/setup)";
    CurlTest::SetUp();
  }

  // Configures the fixture's transport to use `proxy` for https.
  void UseProxy(const std::string& url, const QString& user = QString(),
                const QString& password = QString()) {
    kestrel::net::CurlTransportConfig config = TestConfig();
    config.proxy.https_proxy = QString::fromStdString(url);
    config.proxy.user = user;
    config.proxy.password = password;
    ASSERT_TRUE(transport_->Configure(config));
  }

  // The network layer's completion code of one GET.
  std::uint32_t CodeOf(const QString& url) {
    ConnectionManager manager(4, 2, true, 10, 60);
    RecordingCallback recorder;
    ManagerGet(&manager, url, &recorder);
    kestrel::MainLoop::Default()->RunUntilIdle();
    return recorder.code;
  }
};

TEST_F(CurlProxyTest, HttpsGoesThroughTheProxysTunnel) {
  ProxyServer proxy;
  ASSERT_TRUE(proxy.started());
  UseProxy(proxy.url());
  const Outcome outcome = Fetch(kestrel::quire::kMethodGet, DocsUrl(QStringLiteral("/bytes/5000")));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.body.size(), 5000);
  EXPECT_EQ(proxy.connect_requests(), 1) << proxy.log();
  EXPECT_EQ(server_->requests(), 1);
  for (const QString& line : outcome.headers) {
    EXPECT_FALSE(line.contains(QLatin1String("established"), Qt::CaseInsensitive))
        << "the proxy's answer to CONNECT leaked into the response headers: " << line.toStdString();
  }
}

TEST_F(CurlProxyTest, CertificateIsStillCheckedAgainstTheRequestsHostName) {
  ProxyServer proxy;
  ASSERT_TRUE(proxy.started());
  kestrel::net::CurlTransportConfig config = TestConfig();
  config.proxy.https_proxy = QString::fromStdString(proxy.url());
  // The tunnel reaches the same server, but under a name its certificate does not carry.
  config.host_mappings.push_back(
      {QStringLiteral("elsewhere.quire.example"), QStringLiteral("127.0.0.1"), server_->port()});
  ASSERT_TRUE(transport_->Configure(config));
  EXPECT_EQ(CodeOf(QStringLiteral("https://elsewhere.quire.example/status/200")),
            status::kErrorCertificate);
  EXPECT_EQ(proxy.connect_requests(), 1) << "the tunnel was opened, then TLS refused the name";
  EXPECT_EQ(server_->requests(), 0);

  config.extra_ca_certificate_files.clear();  // and an authority that is not trusted
  ASSERT_TRUE(transport_->Configure(config));
  EXPECT_EQ(CodeOf(DocsUrl(QStringLiteral("/status/200"))), status::kErrorCertificate);
  EXPECT_EQ(server_->requests(), 0);
}

TEST_F(CurlProxyTest, ProxyThatRefusesTheTunnel) {
  ProxyServer::Options options;
  options.refuse_connect = true;
  ProxyServer proxy(options);
  ASSERT_TRUE(proxy.started());
  UseProxy(proxy.url());
  EXPECT_EQ(Fetch(kestrel::quire::kMethodGet, DocsUrl(QStringLiteral("/status/200"))).status, 2);
  EXPECT_EQ(CodeOf(DocsUrl(QStringLiteral("/status/200"))), status::kErrorProxyRefused);
  EXPECT_EQ(server_->requests(), 0);
}

TEST_F(CurlProxyTest, ProxyThatWantsCredentials) {
  ProxyServer::Options options;
  options.user = "alice";
  options.password = "s3cret";
  ProxyServer proxy(options);
  ASSERT_TRUE(proxy.started());
  UseProxy(proxy.url());
  EXPECT_EQ(CodeOf(DocsUrl(QStringLiteral("/status/200"))),
            status::kErrorProxyAuthenticationRequired);
  UseProxy(proxy.url(), QStringLiteral("alice"), QStringLiteral("wrong"));
  EXPECT_EQ(CodeOf(DocsUrl(QStringLiteral("/status/200"))),
            status::kErrorProxyAuthenticationRequired);
  EXPECT_EQ(server_->requests(), 0);
  UseProxy(proxy.url(), QStringLiteral("alice"), QStringLiteral("s3cret"));
  EXPECT_EQ(CodeOf(DocsUrl(QStringLiteral("/status/200"))), status::FromHttp(200));
  // Credentials in the proxy's address work too.
  UseProxy("http://alice:s3cret@127.0.0.1:" + std::to_string(proxy.port()));
  EXPECT_EQ(CodeOf(DocsUrl(QStringLiteral("/status/200"))), status::FromHttp(200));
  EXPECT_EQ(server_->requests(), 2);
}

TEST_F(CurlProxyTest, ProxyThatIsDown) {
  ProxyServer proxy;
  ASSERT_TRUE(proxy.started());
  proxy.Stop();
  UseProxy(proxy.url());
  EXPECT_EQ(Fetch(kestrel::quire::kMethodGet, DocsUrl(QStringLiteral("/status/200"))).status, 2);
  EXPECT_EQ(CodeOf(DocsUrl(QStringLiteral("/status/200"))), status::kErrorProxyUnreachable);
  UseProxy("http://proxy.invalid:3128");
  EXPECT_EQ(CodeOf(DocsUrl(QStringLiteral("/status/200"))), status::kErrorProxyUnreachable);
  EXPECT_EQ(server_->requests(), 0);
}

TEST_F(CurlProxyTest, NoProxyListGoesDirect) {
  ProxyServer proxy;
  ASSERT_TRUE(proxy.started());
  kestrel::net::CurlTransportConfig config = TestConfig();
  config.proxy.https_proxy = QString::fromStdString(proxy.url());
  config.proxy.no_proxy = {QStringLiteral("example.org"), QStringLiteral(".quire.example")};
  ASSERT_TRUE(transport_->Configure(config));
  EXPECT_EQ(CodeOf(DocsUrl(QStringLiteral("/status/200"))), status::FromHttp(200));
  EXPECT_EQ(proxy.connect_requests(), 0);
  // Entries that only look alike do not exempt the host; "*" exempts every host.
  config.proxy.no_proxy = {QStringLiteral("ample"), QStringLiteral("s.quire.example"),
                           QStringLiteral("10.0.0.0/8"), QStringLiteral("127.0.0.1")};
  ASSERT_TRUE(transport_->Configure(config));
  EXPECT_EQ(CodeOf(DocsUrl(QStringLiteral("/status/200"))), status::FromHttp(200));
  EXPECT_EQ(proxy.connect_requests(), 1) << "the mapped address is not the request's host";
  config.proxy.no_proxy = {QStringLiteral("*")};
  ASSERT_TRUE(transport_->Configure(config));
  EXPECT_EQ(CodeOf(DocsUrl(QStringLiteral("/status/200"))), status::FromHttp(200));
  EXPECT_EQ(proxy.connect_requests(), 1);
  // A server on the list that is down is the server's failure, not the proxy's.
  config.host_mappings[0].port = 1;
  ASSERT_TRUE(transport_->Configure(config));
  EXPECT_EQ(CodeOf(DocsUrl(QStringLiteral("/status/200"))), status::kErrorConnectionRefused);
}

TEST_F(CurlProxyTest, ProxyVariablesOfTheEnvironmentAreIgnored) {
  ProxyServer proxy;
  ASSERT_TRUE(proxy.started());
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    ::setenv(name, proxy.url().c_str(), 1);
  }
  ASSERT_TRUE(transport_->Configure(TestConfig()));
  const std::uint32_t code = CodeOf(DocsUrl(QStringLiteral("/status/200")));
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    ::unsetenv(name);
  }
  EXPECT_EQ(code, status::FromHttp(200));
  EXPECT_EQ(proxy.connect_requests(), 0) << proxy.log();
}

TEST_F(CurlProxyTest, ConfigureRefusesAMalformedProxy) {
  const auto refused = [&](const kestrel::net::CurlTransportConfig& config) {
    return !transport_->Configure(config);
  };
  kestrel::net::CurlTransportConfig config = TestConfig();
  for (const char* bad : {"ftp://proxy:21", "http://", "http://proxy:3128/path", "http://a b:1"}) {
    config.proxy.https_proxy = QString::fromLatin1(bad);
    EXPECT_TRUE(refused(config)) << bad;
  }
  config.proxy.https_proxy = QStringLiteral("127.0.0.1:1");  // http is meant
  EXPECT_FALSE(refused(config));
  config.proxy.password = QStringLiteral("no user");
  EXPECT_TRUE(refused(config));
  config.proxy.password.clear();
  config.proxy.no_proxy = {QStringLiteral("a host")};
  EXPECT_TRUE(refused(config));
  // The previous configuration stays: the last accepted one, with its unreachable proxy.
  EXPECT_EQ(CodeOf(DocsUrl(QStringLiteral("/status/200"))), status::kErrorProxyUnreachable);
}

}  // namespace
}  // namespace quire_test::curl
