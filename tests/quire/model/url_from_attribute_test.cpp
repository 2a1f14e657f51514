#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <thread>
#include <vector>

#include "quire/model/internal/xml_lookup.h"

namespace {

using kestrel::quire::internal::UrlFromAttribute;

// Everything a caller can observe of a URL.
void ExpectSameUrl(const QUrl& got, const QUrl& want, const QString& text) {
  SCOPED_TRACE(text.toStdString());
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.isValid(), want.isValid());
  EXPECT_EQ(got.isEmpty(), want.isEmpty());
  EXPECT_EQ(got.errorString(), want.errorString());
  EXPECT_EQ(got.toEncoded(), want.toEncoded());
  EXPECT_EQ(got.toString(), want.toString());
  EXPECT_EQ(got.toDisplayString(), want.toDisplayString());
  EXPECT_EQ(got.scheme(), want.scheme());
  EXPECT_EQ(got.authority(), want.authority());
  EXPECT_EQ(got.userInfo(), want.userInfo());
  EXPECT_EQ(got.host(), want.host());
  EXPECT_EQ(got.port(), want.port());
  EXPECT_EQ(got.path(), want.path());
  EXPECT_EQ(got.path(QUrl::FullyEncoded), want.path(QUrl::FullyEncoded));
  EXPECT_EQ(got.hasQuery(), want.hasQuery());
  EXPECT_EQ(got.query(), want.query());
  EXPECT_EQ(got.query(QUrl::FullyEncoded), want.query(QUrl::FullyEncoded));
  EXPECT_EQ(got.hasFragment(), want.hasFragment());
  EXPECT_EQ(got.fragment(), want.fragment());
  EXPECT_EQ(got.isRelative(), want.isRelative());
  EXPECT_EQ(got.isLocalFile(), want.isLocalFile());
  EXPECT_EQ(got.adjusted(QUrl::NormalizePathSegments), want.adjusted(QUrl::NormalizePathSegments));
}

QUrl Reference(const QString& text) {
  if (text.isEmpty()) return QUrl();
  return QUrl::fromEncoded(text.toLatin1());
}

void ExpectLikeFromEncoded(const QString& text) {
  ExpectSameUrl(UrlFromAttribute(text), Reference(text), text);
}

TEST(UrlFromAttributeTest, EmptyAndNullTextsGiveAnEmptyUrl) {
  EXPECT_TRUE(UrlFromAttribute(QString()).isEmpty());
  EXPECT_TRUE(UrlFromAttribute(QString()).toString().isNull());
  EXPECT_TRUE(UrlFromAttribute(QStringLiteral("")).isEmpty());
}

TEST(UrlFromAttributeTest, ServiceAddressesParseLikeFromEncoded) {
  const char* const texts[] = {
      "https://docs.quire.example/feeds/default/private/full/doc1",
      "https://docs.quire.example/feeds/default/private/full/doc1/acl",
      "https://docs.quire.example/content/doc7?e=v3&format=odt",
      "https://docs.quire.example/content/doc7?e=v3&format=odt?again=1",
      "http://127.0.0.1:8080/feeds/x",
      "https://user:secret@docs.quire.example:443/a/b",
      "https://[::1]:9000/upload/sessions/abc",
      "https://DOCS.Quire.EXAMPLE/Mixed/Case",
      "HTTPS://docs.quire.example/scheme/upper",
      "https://docs.quire.example/with%20space/and%2Fslash",
      "https://docs.quire.example/bad%zzpercent",
      "https://docs.quire.example/dots/../and/./more",
      "https://docs.quire.example/sub!$&'()*+,;=:@delims",
      "https://docs.quire.example/plain space",
      "https://docs.quire.example/brackets[]{}|\\^`\"<>",
      "https://docs.quire.example/",
      "https://docs.quire.example//double",
      "https://docs.quire.example/path?",
      "https://docs.quire.example/path?q#frag",
      "https://docs.quire.example/path#frag",
      "https://docs.quire.example?q",
      "https://docs.quire.example",
      "https:///no-host",
      "https://bad host/x",
      "https://exa mple.com/x",
      "https://ex%41mple.com/x",
      "https://host:notaport/x",
      "https://host:99999/x",
      "1https://host/x",
      "a:b://host/x",
      "://host/x",
      "mailto:someone@quire.example",
      "urn:isbn:0451450523",
      "file:///tmp/x",
      "file://host/share/x",
      "relative/path",
      "/absolute/path",
      "//host/only",
      "?query",
      "#fragment",
      "https://docs.quire.example/caf\xc3\xa9",
      "https://d\xc3\xb6"
      "cs.example/x",
  };
  for (const char* text : texts) ExpectLikeFromEncoded(QString::fromUtf8(text));
  // Beyond Latin-1: toLatin1 makes '?' of it.
  ExpectLikeFromEncoded(QStringLiteral("https://docs.quire.example/\u4f1a\u8b70?x"));
}

TEST(UrlFromAttributeTest, RepeatedBeginningsGiveIndependentUrls) {
  // The same parsed beginning serves many addresses; each result is its own URL.
  std::vector<QUrl> urls;
  for (int i = 0; i < 50; ++i) {
    urls.push_back(UrlFromAttribute(QStringLiteral("https://docs.quire.example/doc%1").arg(i)));
  }
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(urls[static_cast<std::size_t>(i)].path(), QStringLiteral("/doc%1").arg(i));
  }
  urls[0].setPath(QStringLiteral("/changed"));
  EXPECT_EQ(UrlFromAttribute(QStringLiteral("https://docs.quire.example/x")).path(),
            QStringLiteral("/x"));
  // More beginnings than are kept, in turns.
  for (int round = 0; round < 3; ++round) {
    for (int host = 0; host < 9; ++host) {
      ExpectLikeFromEncoded(QStringLiteral("https://h%1.example:%2/p/%3?q=%4")
                                .arg(host)
                                .arg(1000 + host)
                                .arg(round)
                                .arg(host * round));
    }
  }
}

// Random addresses over an alphabet of every kind of character that matters to the parser.
TEST(UrlFromAttributeTest, RandomAddressesParseLikeFromEncoded) {
  const QString alphabet = QString::fromUtf8(
      "aZ09-._~!$&'()*+,;=:@/?#%[] \"<>\\^`{|}\t\x7f"
      "\xc3\xa9\xe4\xbc\x9a");
  const QString beginnings[] = {QStringLiteral("https://docs.quire.example"),
                                QStringLiteral("http://127.0.0.1:80"),
                                QStringLiteral("https://u@h.example"),
                                QStringLiteral("https://"),
                                QStringLiteral("https:"),
                                QStringLiteral("")};
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 20000; ++i) {
    QString text = beginnings[next() % 6];
    const int length = static_cast<int>(next() % 24);
    for (int j = 0; j < length; ++j) {
      // Mostly plain characters, so that most texts reach the short road.
      const bool plain = next() % 4 != 0;
      text +=
          plain ? QChar(QLatin1Char(static_cast<char>('a' + next() % 26)))
                : alphabet[static_cast<int>(next() % static_cast<std::uint64_t>(alphabet.size()))];
      if (j == 0 && next() % 3 != 0) text += QLatin1Char('/');
    }
    ExpectLikeFromEncoded(text);
    if (HasFailure()) break;
  }
}

TEST(UrlFromAttributeTest, ThreadsParseIndependently) {
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &mismatches] {
      for (int i = 0; i < 2000; ++i) {
        const QString text =
            QStringLiteral("https://h%1.example/doc%2?v=%3").arg(i % 6).arg(t).arg(i);
        if (UrlFromAttribute(text) != Reference(text)) ++mismatches[static_cast<std::size_t>(t)];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int count : mismatches) EXPECT_EQ(count, 0);
}

}  // namespace
