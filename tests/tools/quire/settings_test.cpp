// Profiles, `quire config` and the request log of -v/-vv, in-process over the scripted transport.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "kestrel/net/network_status.h"
#include "tests/support/test_support.h"
#include "tests/tools/quire/in_process_quire.h"
#include "tools/quire/cli_failure.h"
#include "tools/quire/command_line.h"
#include "tools/quire/config_file.h"
#include "tools/quire/effective_settings.h"
#include "tools/quire/request_log.h"

namespace {

using kestrel::net::ScriptedTransport;
using quire_cli::ClientOptions;
using quire_cli::CliFailure;
using quire_cli::ConfigFile;
using quire_cli::EffectiveSettings;
using quire_cli::HostEnvironment;
using quire_cli::RequestLog;
using quire_test::Http;

constexpr char kToken[] = "tok-in-the-file-7d1e9a";
constexpr char kEnvToken[] = "tok-from-the-environment-33b2";

class SettingsTest : public quire_test::ScriptedTest {
 protected:
  void SetUp() override {
    quire_test::ScriptedTest::SetUp();
    ASSERT_TRUE(dir_.isValid());
    config_ = dir_.filePath(QStringLiteral("quire/config"));
    QDir().mkpath(dir_.filePath(QStringLiteral("quire")));
    transport_.SetResponder([this](const ScriptedTransport::Seen&) {
      ScriptedTransport::Answer answer;
      answer.code = next_code_;
      answer.body = next_body_;
      return answer;
    });
  }

  void WriteConfig(const std::string& text, int mode = 0600) {
    QFile file(config_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.data(), static_cast<qint64>(text.size()));
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(config_).constData(), mode), 0);
  }

  using Result = quire_test::QuireRun;

  // Runs quire in-process with QUIRE_TOKEN = `token` (null: unset) and QUIRE_PROFILE = `profile`.
  Result Run(std::vector<std::string> args, const QString& token = QString(),
             const QString& profile = QString()) {
    HostEnvironment host;
    host.token_variable = token;
    host.profile_variable = profile;
    host.config_path = config_;
    const Result result = quire_test::RunQuireInProcess(
        host, &transport_, [this](const ClientOptions& options) { options_ = options; },
        std::move(args));
    // Nothing ever shows a token.
    for (const char* token_text : {kToken, kEnvToken}) {
      EXPECT_EQ(result.out.find(token_text), std::string::npos) << result.out;
      EXPECT_EQ(result.err.find(token_text), std::string::npos) << result.err;
    }
    return result;
  }

  // The line of `report` that starts with `key` and a blank.
  static std::string Row(const std::string& report, const std::string& key) {
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind(key + " ", 0) == 0) return line;
    }
    return std::string();
  }

  QTemporaryDir dir_;
  QString config_;
  ClientOptions options_;
  std::uint32_t next_code_ = Http(200);
  QByteArray next_body_;
};

TEST(ConfigFilePathTest, FollowsXdgConfigHomeElseHome) {
  EXPECT_EQ(ConfigFile::DefaultPath(QStringLiteral("/x/cfg"), QStringLiteral("/home/u")),
            QStringLiteral("/x/cfg/quire/config"));
  EXPECT_EQ(ConfigFile::DefaultPath(QString(), QStringLiteral("/home/u")),
            QStringLiteral("/home/u/.config/quire/config"));
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base-directory rules say.
  EXPECT_EQ(ConfigFile::DefaultPath(QStringLiteral("cfg"), QStringLiteral("/home/u")),
            QStringLiteral("/home/u/.config/quire/config"));
  EXPECT_EQ(ConfigFile::DefaultPath(QString(), QString()), QString());
}

TEST_F(SettingsTest, ParsesProfilesWithCommentsQuotesAndBlanks) {
  WriteConfig(
      "# mine\n\n[default]\nserver = https://127.0.0.1:8443\n; other\n[ work ]\n"
      "  timeout=  30 \nproxy = \"http://proxy.example:3128\"\n");
  const ConfigFile config = ConfigFile::Read(config_);
  ASSERT_TRUE(config.exists());
  ASSERT_EQ(config.profiles().size(), 2u);
  EXPECT_EQ(config.Names(), "default, work");
  const ConfigFile::Profile* work = config.Find("work");
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(work->values.at("timeout").text, "30");
  EXPECT_EQ(work->values.at("timeout").line, 7);
  EXPECT_EQ(work->values.at("proxy").text, "http://proxy.example:3128");
  EXPECT_FALSE(config.readable_by_others());
}

TEST_F(SettingsTest, AMissingFileIsAnEmptyConfiguration) {
  const ConfigFile config = ConfigFile::Read(config_);
  EXPECT_FALSE(config.exists());
  EXPECT_TRUE(config.profiles().empty());
}

TEST_F(SettingsTest, MalformedFilesAreRefusedWithTheirLine) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"server = https://a.example\n", "line 1 is outside any profile"},
      {"[a]\nserver\n", "line 2 is not a setting"},
      {"[a\n", "line 1 is not a profile heading"},
      {"[a]\n[b]\n[a]\n", "line 3 names the profile a a second time"},
      {"[a]\ntimeout = 1\ntimeout = 2\n", "line 3 sets timeout a second time"},
  };
  for (const auto& c : cases) {
    WriteConfig(c.text);
    try {
      ConfigFile::Read(config_);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const CliFailure& failure) {
      EXPECT_NE(failure.message().find(c.expected), std::string::npos) << failure.message();
      EXPECT_NE(failure.message().find(config_.toStdString()), std::string::npos);
      EXPECT_EQ(failure.code(), quire_cli::ExitCode::kUsage);
    }
  }
}

TEST_F(SettingsTest, PrecedenceIsFlagThenEnvironmentThenProfileThenDefault) {
  WriteConfig(
      "[default]\nserver = https://127.0.0.1:1111\ntimeout = 5\n"
      "[work]\nserver = https://127.0.0.1:2222\ncacert = certs/ca.pem\nretries = 4\n"
      "proxy = socks5h://u:pw-9c@proxy.example:1080\ntoken-file = ~/tok\n");
  EffectiveSettings::Inputs inputs;
  inputs.config_path = config_;

  // No profile chosen: [default].
  EffectiveSettings settings = EffectiveSettings::Resolve(inputs);
  EXPECT_EQ(settings.Get("profile").value, "default");
  EXPECT_EQ(settings.Get("server").value, "https://127.0.0.1:1111");
  EXPECT_EQ(settings.Get("server").origin, EffectiveSettings::Origin::kProfile);
  EXPECT_NE(settings.Get("server").source.find("line 2"), std::string::npos);
  EXPECT_EQ(settings.Get("retries").origin, EffectiveSettings::Origin::kDefault);

  // QUIRE_PROFILE picks another; --profile beats it; a flag beats the profile.
  inputs.profile_variable = QStringLiteral("nope");
  inputs.profile_flag = "work";
  inputs.flags["timeout"] = "7";
  settings = EffectiveSettings::Resolve(inputs);
  EXPECT_EQ(settings.Get("profile").value, "work");
  EXPECT_EQ(settings.Get("profile").origin, EffectiveSettings::Origin::kFlag);
  EXPECT_EQ(settings.Get("server").value, "https://127.0.0.1:2222");
  EXPECT_EQ(settings.Get("timeout").value, "7");
  EXPECT_EQ(settings.Get("timeout").origin, EffectiveSettings::Origin::kFlag);
  // A relative path is taken from the file's folder, "~/" from the home folder.
  EXPECT_EQ(settings.Get("cacert").value,
            dir_.filePath(QStringLiteral("quire/certs/ca.pem")).toStdString());
  EXPECT_EQ(settings.Get("token").value, (QDir::homePath() + QStringLiteral("/tok")).toStdString());

  ClientOptions options;
  settings.ApplyTo(&options);
  EXPECT_EQ(options.server, QStringLiteral("https://127.0.0.1:2222"));
  EXPECT_EQ(options.timeout_seconds, 7);
  EXPECT_EQ(options.retries, 4);
  EXPECT_EQ(settings.Get("proxy").value, "socks5h://u:pw-9c@proxy.example:1080");
  EXPECT_EQ(settings.Get("proxy").origin, EffectiveSettings::Origin::kProfile);
  EXPECT_EQ(options.token_file, QDir::homePath() + QStringLiteral("/tok"));

  // The environment's https proxy beats the profile's, as with curl; --proxy beats both.
  inputs.proxy_variable = "http://env-proxy.example:3128";
  inputs.proxy_variable_name = "https_proxy";
  settings = EffectiveSettings::Resolve(inputs);
  EXPECT_EQ(settings.Get("proxy").value, "http://env-proxy.example:3128");
  EXPECT_EQ(settings.Get("proxy").origin, EffectiveSettings::Origin::kEnvironment);
  EXPECT_EQ(settings.Get("proxy").source, "https_proxy");
  inputs.flags["proxy"] = "http://flag-proxy.example:8080";
  settings = EffectiveSettings::Resolve(inputs);
  EXPECT_EQ(settings.Get("proxy").value, "http://flag-proxy.example:8080");
  EXPECT_EQ(settings.Get("proxy").origin, EffectiveSettings::Origin::kFlag);
  inputs.flags.erase("proxy");
  inputs.proxy_variable.clear();
  inputs.proxy_variable_name.clear();

  // QUIRE_TOKEN beats the profile's token file; --token-file beats QUIRE_TOKEN.
  inputs.token_variable = QString::fromLatin1(kEnvToken);
  settings = EffectiveSettings::Resolve(inputs);
  EXPECT_EQ(settings.Get("token").origin, EffectiveSettings::Origin::kEnvironment);
  EXPECT_EQ(settings.token_value(), QString::fromLatin1(kEnvToken));
  settings.ApplyTo(&options);
  EXPECT_TRUE(options.token_file.isEmpty());
  inputs.flags["token-file"] = "/run/tok";
  settings = EffectiveSettings::Resolve(inputs);
  EXPECT_EQ(settings.Get("token").origin, EffectiveSettings::Origin::kFlag);
  EXPECT_TRUE(settings.token_value().isNull());

  // The report masks the token and the proxy's password.
  const std::string report = settings.Report();
  EXPECT_EQ(report.find(kEnvToken), std::string::npos);
  EXPECT_EQ(report.find("pw-9c"), std::string::npos) << report;
  EXPECT_NE(Row(report, "proxy").find("socks5h://u:%3Cmasked%3E@proxy.example:1080"),
            std::string::npos)
      << report;
}

TEST_F(SettingsTest, UnknownProfilesKeysAndValuesAreRefusedWithTheirPlace) {
  WriteConfig(
      "[a]\nsevrer = https://127.0.0.1:1\n[b]\nserver = http://127.0.0.1:1\n[c]\ntimeout = -2\n"
      "[d]\nretries = many\n[e]\nproxy = ftp://p.example\n[f]\ntoken = x\ntoken-file = /t\n");
  const struct {
    const char* profile;
    const char* expected;
  } cases[] = {
      {"a", "line 2: unknown key sevrer; the keys are server, cacert"},
      {"b", "line 4: server http://127.0.0.1:1 is not an https address"},
      {"c", "line 6: timeout -2 is not a positive number"},
      {"d", "line 8: retries many is not a number of retries"},
      {"e", "line 10: proxy ftp://p.example is not a proxy address"},
      {"f", "holds both token and token-file"},
      {"g", "there is no profile g (from QUIRE_PROFILE) in"},
  };
  for (const auto& c : cases) {
    EffectiveSettings::Inputs inputs;
    inputs.config_path = config_;
    inputs.profile_variable = QString::fromLatin1(c.profile);
    try {
      EffectiveSettings::Resolve(inputs);
      ADD_FAILURE() << "profile " << c.profile << " accepted";
    } catch (const CliFailure& failure) {
      EXPECT_NE(failure.message().find(c.expected), std::string::npos) << failure.message();
    }
  }
  // The list of profiles helps to find the right name.
  const Result result = Run({"--profile", "nope", "config"});
  EXPECT_EQ(result.code, 2);
  EXPECT_NE(result.err.find("its profiles are: a, b, c, d, e, f"), std::string::npos) << result.err;
}

TEST_F(SettingsTest, AChosenProfileWithoutAFileIsAUsageError) {
  const Result result = Run({"--profile", "work", "ls"});
  EXPECT_EQ(result.code, 2);
  EXPECT_NE(result.err.find("which does not exist"), std::string::npos) << result.err;
  EXPECT_EQ(transport_.requests().size(), 0u);
}

TEST_F(SettingsTest, ATokenInTheFileIsTakenOnlyWhenOthersCannotReadIt) {
  next_body_ = QByteArray();
  next_code_ = Http(401);
  WriteConfig("[default]\ntoken = " + std::string(kToken) + "\n", 0640);
  Result result = Run({"ls"});
  EXPECT_EQ(result.code, 2);
  EXPECT_NE(result.err.find("users other than you may read it; run chmod 600"), std::string::npos)
      << result.err;
  EXPECT_EQ(transport_.requests().size(), 0u);

  // Readable by its owner only: taken, and sent as the bearer token.
  WriteConfig("[default]\ntoken = " + std::string(kToken) + "\n", 0600);
  result = Run({"ls"});
  ASSERT_EQ(transport_.requests().size(), 1u);
  bool sent = false;
  for (const QString& line : quire_test::Lines(transport_.requests()[0])) {
    sent = sent || line == QStringLiteral("Authorization: Bearer ") + QString::fromLatin1(kToken);
  }
  EXPECT_TRUE(sent);
  // `quire config` says where it came from without showing it.
  result = Run({"config"});
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_NE(Row(result.out, "token").find("<masked>"), std::string::npos) << result.out;
  EXPECT_NE(Row(result.out, "token").find("profile (profile default, "), std::string::npos)
      << result.out;
}

TEST_F(SettingsTest, ConfigShowsEveryOriginAndTheOptionsReachTheTransport) {
  WriteConfig("[work]\nserver = https://127.0.0.1:2222\nretries = 3\n");
  const QString cert = dir_.filePath(QStringLiteral("ca.pem"));
  QFile(cert).open(QIODevice::WriteOnly);
  const Result result = Run({"--cacert", cert.toStdString(), "config"},
                            QString::fromLatin1(kEnvToken), QStringLiteral("work"));
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_NE(Row(result.out, "profile").find("work"), std::string::npos);
  EXPECT_NE(Row(result.out, "profile").find("environment (QUIRE_PROFILE)"), std::string::npos);
  EXPECT_NE(Row(result.out, "server").find("https://127.0.0.1:2222"), std::string::npos);
  EXPECT_NE(Row(result.out, "server").find("profile (profile work, "), std::string::npos);
  EXPECT_NE(Row(result.out, "cacert").find("flag (--cacert)"), std::string::npos);
  EXPECT_NE(Row(result.out, "token").find("environment (QUIRE_TOKEN)"), std::string::npos);
  EXPECT_NE(Row(result.out, "timeout").find("60"), std::string::npos);
  EXPECT_NE(Row(result.out, "timeout").find("default"), std::string::npos);
  EXPECT_NE(Row(result.out, "retries").find("3"), std::string::npos);
  EXPECT_NE(result.out.find("configuration file: " + config_.toStdString()), std::string::npos);
  EXPECT_EQ(transport_.requests().size(), 0u);

  // The profile's settings reach the transport's options.
  next_body_ = QByteArray("email=ana@quire.example&isVerified=true");
  EXPECT_EQ(Run({"--timeout", "9", "whoami"}, QString(), QStringLiteral("work")).code, 0);
  EXPECT_EQ(options_.server, QStringLiteral("https://127.0.0.1:2222"));
  EXPECT_EQ(options_.timeout_seconds, 9);
  EXPECT_EQ(options_.retries, 3);
}

TEST_F(SettingsTest, VerboseWritesOneLinePerRequestAndNothingOfTheBody) {
  next_body_ = QByteArray("email=secret-body@quire.example&isVerified=true");
  const Result result = Run({"-v", "whoami"});
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out, "secret-body@quire.example\n");
  // One line: method, URL, status, bytes, time, attempt.
  const std::string prefix =
      "GET https://api.quire.example/userinfo/email -> 200, sent 0 bytes, received 47 bytes, ";
  EXPECT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
  EXPECT_NE(result.err.find(" s, attempt 1\n"), std::string::npos) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_EQ(result.err.find("secret-body"), std::string::npos);
  // Quiet without -v.
  EXPECT_EQ(Run({"whoami"}).err, "");
}

TEST_F(SettingsTest, VeryVerboseShowsTheHeaderLinesWithTheTokenMasked) {
  next_code_ = Http(401);
  const Result result = Run({"-vv", "ls"}, QString::fromLatin1(kEnvToken));
  EXPECT_NE(result.code, 0);
  EXPECT_NE(result.err.find("> GET https://docs.quire.example/feeds/default/private/full\n"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("> Authorization: Bearer <masked>\n"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("> Quire-Version: 3.0\n"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("-> 401, sent 0 bytes"), std::string::npos) << result.err;
}

TEST(RequestLogTest, MasksCredentialsOnly) {
  EXPECT_EQ(RequestLog::MaskHeaderLine(QStringLiteral("Authorization: Bearer abc.def")),
            QStringLiteral("Authorization: Bearer <masked>"));
  EXPECT_EQ(RequestLog::MaskHeaderLine(QStringLiteral("authorization:abc")),
            QStringLiteral("authorization: <masked>"));
  EXPECT_EQ(RequestLog::MaskHeaderLine(QStringLiteral("Proxy-Authorization: Basic dTpw")),
            QStringLiteral("Proxy-Authorization: Basic <masked>"));
  EXPECT_EQ(RequestLog::MaskHeaderLine(QStringLiteral("Set-Cookie: sid=1; Path=/")),
            QStringLiteral("Set-Cookie: <masked>"));
  EXPECT_EQ(RequestLog::MaskHeaderLine(QStringLiteral("Content-Type: text/plain")),
            QStringLiteral("Content-Type: text/plain"));
}

TEST(RequestLogTest, DescribesStatusesAndFailures) {
  namespace status = kestrel::net::status;
  EXPECT_EQ(RequestLog::DescribeCode(status::FromHttp(308)), "308");
  EXPECT_EQ(RequestLog::DescribeCode(status::FromHttp(503)), "503");
  EXPECT_EQ(RequestLog::DescribeCode(status::kErrorConnectionRefused),
            "failed: connection refused");
  EXPECT_EQ(RequestLog::DescribeCode(status::kErrorTimedOut), "failed: timed out");
  EXPECT_EQ(RequestLog::DescribeCode(status::kErrorTls), "failed: TLS");
  EXPECT_EQ(RequestLog::DescribeCode(status::kErrorCertificate), "failed: TLS");
}

}  // namespace
