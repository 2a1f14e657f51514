// The quire program behind a real proxy (tinyproxy on 127.0.0.1) against the emulator over HTTPS:
// the proxy comes from https_proxy or --proxy, no_proxy bypasses it, and a proxy that refuses,
// wants credentials or is down ends the command with exit code 3 and one line that names it.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"
#include "tests/support/proxy_server.h"
#include "tests/tools/quire/cli_end_to_end_fixture.h"
#include "tools/quire/server_process.h"

namespace {

using quire_cli::ServerProcess;
using namespace quire_test;  // NOLINT(build/namespaces): the test support

constexpr char kAccount[] = "proxy@quire.example";
constexpr char kToken[] = "proxy-token-5a4b3c2d1e0f";

std::string LastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  const std::size_t at = trimmed.rfind('\n');
  return at == std::string::npos ? trimmed : trimmed.substr(at + 1);
}

class CliProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ProxyServer::Available()) GTEST_SKIP() << "tinyproxy is not installed (scripts/setup)";
    ASSERT_TRUE(dir_.isValid());
    QDir().mkpath(Path("scratch"));
    runner_ = std::make_unique<ProcessRunner>(QUIRE_BINARY, Path("scratch").toStdString());
    runner_->SetEnv("QUIRE_TOKEN", kToken);
    runner_->SetEnv("HOME", Path("home").toStdString());
    runner_->SetEnv("XDG_STATE_HOME", Path("state").toStdString());
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      runner_->UnsetEnv(name);
    }
    server_ = std::make_unique<ServerProcess>(
        quire_test::cli::EmulatorSettings(dir_.path(), kAccount, kToken));
    server_->Start();
  }

  void TearDown() override {
    if (server_) server_->Stop();
  }

  QString Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

  ProcessResult Quire(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--server", server_->url().toStdString(), "--cacert",
                                    server_->certificate().toStdString()};
    all.insert(all.end(), args.begin(), args.end());
    ProcessResult result = runner_->Run(all, 60);
    EXPECT_FALSE(result.timed_out);
    if (result.exit_code != 0) {
      const std::string last = LastLine(result.err);
      EXPECT_EQ(last.rfind("quire: ", 0), 0u) << result.err;
      EXPECT_EQ(result.err.find('\n'), result.err.size() - 1)
          << "more than one line: " << result.err;
    }
    return result;
  }

  QTemporaryDir dir_;
  std::unique_ptr<ProcessRunner> runner_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(CliProxyTest, HttpsProxyVariableCarriesEveryCommandThroughTheTunnel) {
  ProxyServer proxy;
  ASSERT_TRUE(proxy.started());
  runner_->SetEnv("https_proxy", proxy.url());
  QByteArray data(3 * 1024 * 1024 + 5, 'q');
  for (int i = 0; i < data.size(); i += 97) data[i] = static_cast<char>(i);
  QFile file(Path("upload.bin"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(data), data.size());
  file.close();

  const ProcessResult whoami = Quire({"whoami"});
  EXPECT_EQ(whoami.exit_code, 0) << whoami.err;
  EXPECT_EQ(whoami.out, std::string(kAccount) + "\n");
  const ProcessResult upload = Quire({"upload", Path("upload.bin").toStdString(), "--title",
                                      "through", "--chunk-size", "1048576"});
  EXPECT_EQ(upload.exit_code, 0) << upload.err;
  const ProcessResult get = Quire({"get", "through", "-o", Path("back.bin").toStdString()});
  EXPECT_EQ(get.exit_code, 0) << get.err;
  QFile back(Path("back.bin"));
  ASSERT_TRUE(back.open(QIODevice::ReadOnly));
  EXPECT_TRUE(back.readAll() == data) << "the content came back changed";
  EXPECT_GE(proxy.connect_requests(), 3) << proxy.log();
}

TEST_F(CliProxyTest, UpperCaseVariableAndNoProxy) {
  ProxyServer proxy;
  ASSERT_TRUE(proxy.started());
  runner_->SetEnv("HTTPS_PROXY", proxy.url());
  EXPECT_EQ(Quire({"whoami"}).exit_code, 0);
  EXPECT_EQ(proxy.connect_requests(), 1) << proxy.log();
  runner_->SetEnv("NO_PROXY", "quire.example");
  EXPECT_EQ(Quire({"whoami"}).exit_code, 0);
  EXPECT_EQ(proxy.connect_requests(), 1) << "no_proxy did not bypass the proxy";
}

TEST_F(CliProxyTest, ProxyOptionOverridesTheVariables) {
  ProxyServer proxy;
  ASSERT_TRUE(proxy.started());
  runner_->SetEnv("https_proxy", "http://127.0.0.1:1");  // nothing listens there
  const ProcessResult through = Quire({"--proxy", proxy.url(), "whoami"});
  EXPECT_EQ(through.exit_code, 0) << through.err;
  EXPECT_EQ(proxy.connect_requests(), 1);
  const ProcessResult direct = Quire({"--proxy", "", "whoami"});
  EXPECT_EQ(direct.exit_code, 0) << direct.err;
  EXPECT_EQ(proxy.connect_requests(), 1);
}

TEST_F(CliProxyTest, ProxyThatIsDownRefusesOrWantsCredentials) {
  {
    ProxyServer proxy;
    ASSERT_TRUE(proxy.started());
    proxy.Stop();
    const ProcessResult down = Quire({"--proxy", proxy.url(), "ls"});
    EXPECT_EQ(down.exit_code, 3);
    EXPECT_NE(down.err.find("cannot reach the proxy"), std::string::npos) << down.err;
  }
  {
    ProxyServer::Options options;
    options.refuse_connect = true;
    ProxyServer proxy(options);
    ASSERT_TRUE(proxy.started());
    const ProcessResult refused = Quire({"--proxy", proxy.url(), "ls"});
    EXPECT_EQ(refused.exit_code, 3);
    EXPECT_NE(refused.err.find("the proxy refused to connect to docs.quire.example"),
              std::string::npos)
        << refused.err;
  }
  {
    ProxyServer::Options options;
    options.user = "bob";
    options.password = "pa55";
    ProxyServer proxy(options);
    ASSERT_TRUE(proxy.started());
    const ProcessResult anonymous = Quire({"--proxy", proxy.url(), "whoami"});
    EXPECT_EQ(anonymous.exit_code, 3);
    EXPECT_NE(anonymous.err.find("the proxy asked for a user name and password"), std::string::npos)
        << anonymous.err;
    const ProcessResult signed_in =
        Quire({"--proxy", "http://bob:pa55@127.0.0.1:" + std::to_string(proxy.port()), "whoami"});
    EXPECT_EQ(signed_in.exit_code, 0) << signed_in.err;
    EXPECT_EQ(signed_in.err.find("pa55"), std::string::npos);
  }
}

TEST_F(CliProxyTest, MalformedProxyIsAUsageError) {
  const ProcessResult bad = Quire({"--proxy", "ftp://proxy.example:21", "whoami"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("is not a proxy URL"), std::string::npos) << bad.err;
  runner_->SetEnv("no_proxy", "a host with spaces");
  const ProcessResult bad_list = Quire({"whoami"});
  EXPECT_EQ(bad_list.exit_code, 2);
  EXPECT_NE(bad_list.err.find("no_proxy"), std::string::npos) << bad_list.err;
}

}  // namespace
