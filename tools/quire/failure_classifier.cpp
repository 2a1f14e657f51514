#include "tools/quire/failure_classifier.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "kestrel/net/network_status.h"
#include "kestrel/net/server_info.h"
#include "tools/quire/network_diagnostics.h"

namespace quire_cli {
namespace {

namespace status = kestrel::net::status;

std::string Http(int number) { return "HTTP " + std::to_string(number); }

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

// What the command says about a failure of the network layer. In the texts, {where} stands for the
// service's address, {action} for what the command was doing and {seconds} for the time-out.
struct NetworkFailureText {
  std::vector<std::uint32_t> codes;
  ExitCode exit_code;
  const char* what;
  const char* todo;
};

const NetworkFailureText kNetworkFailureTexts[] = {
    {{status::kErrorConnectionRefused},
     ExitCode::kNetwork,
     "cannot connect to {where} (connection refused) while {action}",
     "check that the service is running and that --server names it"},
    {{status::kErrorNameNotResolved},
     ExitCode::kNetwork,
     "the name of {where} could not be resolved while {action}",
     "check the network connection, or give the service's address with --server"},
    {{status::kErrorTls, status::kErrorCertificate},
     ExitCode::kNetwork,
     "the secure connection to {where} failed while {action} (its certificate is not trusted, or "
     "the handshake failed)",
     "give the service's certificate with --cacert FILE (--insecure skips the check, for tests "
     "only)"},
    {{status::kErrorTimedOut},
     ExitCode::kNetwork,
     "no answer from {where} for {seconds} s while {action}",
     "try again, or allow more time with --timeout SECONDS"},
    {{status::kErrorConnectionReset, status::kErrorResponseTruncated, status::kErrorSendFailed},
     ExitCode::kNetwork,
     "the connection to {where} broke while {action}",
     "try again; an interrupted upload continues with quire upload --resume"},
    {{status::kErrorProxyUnreachable},
     ExitCode::kNetwork,
     "cannot reach the proxy (from --proxy or https_proxy) while {action}",
     "check the proxy's address and that it is running, or go without it with --proxy \"\""},
    {{status::kErrorProxyRefused},
     ExitCode::kNetwork,
     "the proxy refused to connect to {where} while {action}",
     "ask the proxy's administrator to allow it, or list the host in no_proxy if it can be "
     "reached directly"},
    {{status::kErrorProxyAuthenticationRequired},
     ExitCode::kNetwork,
     "the proxy asked for a user name and password (HTTP 407) while {action}",
     "give them in the proxy's address: --proxy http://USER:PASSWORD@HOST:PORT (or in "
     "https_proxy)"},
    {{status::kErrorInvalidRequest},
     ExitCode::kUsage,
     "the request could not be sent while {action} (an address or header that the network layer "
     "refuses)",
     "check --server and the document given"},
};

// `text` with its {where}, {action} and {seconds} replaced. The values are not searched again, so
// an action that happens to hold such a name is given as it is.
std::string Fill(const char* text, const std::string& where, const std::string& action,
                 const std::string& seconds) {
  const std::pair<const char*, const std::string*> names[] = {
      {"{where}", &where}, {"{action}", &action}, {"{seconds}", &seconds}};
  std::string filled;
  for (const char* p = text; *p != '\0';) {
    bool replaced = false;
    for (const auto& [name, value] : names) {
      const std::size_t length = std::strlen(name);
      if (std::strncmp(p, name, length) == 0) {
        filled += *value;
        p += length;
        replaced = true;
        break;
      }
    }
    if (!replaced) filled += *p++;
  }
  return filled;
}

FailureClassifier::Diagnosis HttpFailure(int number, const std::string& action) {
  using Diagnosis = FailureClassifier::Diagnosis;
  if (number == 401 || number == 403) {
    return Diagnosis{ExitCode::kTokenRefused,
                     "the service refused the token (" + Http(number) + ") while " + action,
                     "check QUIRE_TOKEN or the file given to --token-file"};
  }
  if (number == 404 || number == 410) {
    return Diagnosis{ExitCode::kNotFound,
                     "the service does not have it (" + Http(number) + ") while " + action,
                     "run quire ls to see the documents"};
  }
  if (number == 412) {
    return Diagnosis{
        ExitCode::kEntityTagChanged,
        "the document changed since it was listed (" + Http(number) + ") while " + action,
        "run quire ls and try again"};
  }
  if (number >= 300 && number < 400) {
    return Diagnosis{
        ExitCode::kServerError,
        "the service answered with a redirection (" + Http(number) + ") while " + action,
        "quire does not follow redirections; check that --server names the service"};
  }
  if (number >= 400 && number < 500) {
    return Diagnosis{ExitCode::kServerError,
                     "the service rejected the request (" + Http(number) + ") while " + action,
                     "check the command's arguments; the service's log tells more"};
  }
  return Diagnosis{ExitCode::kServerError,
                   "the service failed (" + Http(number) + ") while " + action,
                   "try again later; if it persists, the service's log tells more"};
}

}  // namespace

FailureClassifier::Diagnosis FailureClassifier::Diagnose(int status,
                                                         const std::string& action) const {
  if (status == 1) {
    return Diagnosis{ExitCode::kUnreadableAnswer,
                     "the service's answer could not be read while " + action,
                     "check that --server names the document service; retry later"};
  }
  if (status == 2) return DiagnoseGenericFailure(action);
  if (status >= 300 && status < 600) return HttpFailure(status, action);
  return Diagnosis{ExitCode::kServerError,
                   "the request failed with status " + std::to_string(status) + " while " + action,
                   "try again later"};
}

CliFailure FailureClassifier::Classify(int status, const std::string& action) const {
  const Diagnosis diagnosis = Diagnose(status, action);
  return CliFailure(diagnosis.code, diagnosis.what + "; " + diagnosis.todo);
}

FailureClassifier::Diagnosis FailureClassifier::DiagnoseGenericFailure(
    const std::string& action) const {
  NetworkDiagnostics::Outcome outcome;
  if (diagnostics_ != nullptr) outcome = diagnostics_->LastCompleted();
  std::string where = "the service";
  if (outcome.known) {
    const kestrel::net::ServerInfo server(outcome.url);
    if (server.valid()) {
      where = server.host().toStdString() + ":" + std::to_string(server.port());
    }
  }
  if (outcome.known) {
    const std::uint32_t code = outcome.code;
    // An HTTP answer that the library reports only as a failure (e.g. 429, 507, 301).
    if (code >= status::kHttpErrorBase + 100 && code < status::kHttpErrorBase + 600) {
      return HttpFailure(static_cast<int>(code - status::kHttpErrorBase), action);
    }
    // A 308 reaches the command as a failure only when the upload could not read how much the
    // service holds (no Range, or one beyond the data).
    if (code == status::FromHttp(308)) {
      return Diagnosis{ExitCode::kUnreadableAnswer,
                       "the service's answer (HTTP 308) did not say how many bytes of the upload "
                       "it holds, or named more than were sent, while " +
                           action,
                       "check that --server names the document service"};
    }
    if (code >= status::kHttpSuccessBase + 300 && code < status::kHttpSuccessBase + 400) {
      return HttpFailure(static_cast<int>(code - status::kHttpSuccessBase), action);
    }
    for (const NetworkFailureText& text : kNetworkFailureTexts) {
      if (std::find(text.codes.begin(), text.codes.end(), code) == text.codes.end()) continue;
      const std::string seconds = Seconds(timeout_seconds_);
      return Diagnosis{text.exit_code, Fill(text.what, where, action, seconds),
                       Fill(text.todo, where, action, seconds)};
    }
  }
  return Diagnosis{ExitCode::kNetwork, "the request to " + where + " failed while " + action,
                   "check the network connection and --server, then try again"};
}

}  // namespace quire_cli
