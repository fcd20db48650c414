// The text of sending mail: the DATA payload's line ends and dot-stuffing (a line of "." alone
// would end the message early, and one starting with "." would lose it), the SMTP URL with its
// secret masked, the sender's mailbox (no CR or LF gets into a header or a command), and the
// message's headers.
#include "case_name.h"
#include "mail/smtp_message.h"

#include <gtest/gtest.h>
#include <ostream>
#include <stdexcept>

namespace {

using vb::mail::dataPayload;
using vb::mail::parseMailbox;
using vb::mail::parseSmtpUrl;

struct PayloadCase {
    std::string name;
    std::string message;
    std::string payload;
};

void PrintTo(const PayloadCase &row, std::ostream *out)
{
    *out << row.name;
}

class DataPayloadTest : public ::testing::TestWithParam<PayloadCase>
{
};

TEST_P(DataPayloadTest, EndsLinesWithCrlfStuffsDotsAndTerminates)
{
    EXPECT_EQ(dataPayload(GetParam().message), GetParam().payload);
}

const PayloadCase kPayloads[] = {
    {"crlf kept", "a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
    {"bare lf", "a\nb\n", "a\r\nb\r\n.\r\n"},
    {"bare cr", "a\rb", "a\r\nb\r\n.\r\n"},
    {"no final line end", "a", "a\r\n.\r\n"},
    {"empty", "", ".\r\n"},
    {"a lone dot", "a\r\n.\r\nb\r\n", "a\r\n..\r\nb\r\n.\r\n"},
    {"a leading dot", ".hidden\r\n", "..hidden\r\n.\r\n"},
    {"two leading dots", "..x\n", "...x\r\n.\r\n"},
    {"a dot inside a line", "a.b\r\n", "a.b\r\n.\r\n"},
    {"dot after bare lf", "a\n.\n", "a\r\n..\r\n.\r\n"},
};
INSTANTIATE_TEST_SUITE_P(Cases, DataPayloadTest, ::testing::ValuesIn(kPayloads), CaseName());

struct UrlCase {
    std::string name;
    std::string url;
    std::string masked; // "" when the URL is refused
};

void PrintTo(const UrlCase &row, std::ostream *out)
{
    *out << row.name;
}

class SmtpUrlTest : public ::testing::TestWithParam<UrlCase>
{
};

TEST_P(SmtpUrlTest, ParsesOrRefusesWithoutShowingThePassword)
{
    const auto &row = GetParam();
    if (row.masked.empty()) {
        try {
            parseSmtpUrl(row.url);
            FAIL() << "accepted " << row.url;
        } catch (const std::invalid_argument &error) {
            EXPECT_EQ(std::string(error.what()).find("s3cret"), std::string::npos) << error.what();
        }
        return;
    }
    EXPECT_EQ(parseSmtpUrl(row.url).maskedUrl(), row.masked);
}

const UrlCase kUrls[] = {
    {"starttls default port", "smtp://mail.example.org", "smtp://mail.example.org:587"},
    {"implicit tls default port", "SMTPS://mail.example.org/", "smtps://mail.example.org:465"},
    {"credentials masked", "smtp://office:s3cret@mail.example.org:2525",
     "smtp://office:***@mail.example.org:2525"},
    {"at sign in password", "smtps://office@example.org:s3c@ret@mail.example.org",
     "smtps://office@example.org:***@mail.example.org:465"},
    {"escaped credentials", "smtp://office%40example.org:s3%2Fcret@[::1]:25",
     "smtp://office@example.org:***@[::1]:25"},
    {"other scheme", "http://office:s3cret@mail.example.org", ""},
    {"no host", "smtp://office:s3cret@", ""},
    {"port too large", "smtp://office:s3cret@mail.example.org:65536", ""},
    {"port not a number", "smtp://office:s3cret@mail.example.org:smtp", ""},
    {"a path", "smtp://office:s3cret@mail.example.org/inbox", ""},
    {"broken escape", "smtp://office:s3cret%4@mail.example.org", ""},
    {"line break", "smtp://office:s3cret@mail.example.org\r\n", ""},
};
INSTANTIATE_TEST_SUITE_P(Cases, SmtpUrlTest, ::testing::ValuesIn(kUrls), CaseName());

TEST(SmtpUrl, KeepsTheDecodedCredentials)
{
    const auto server = parseSmtpUrl("smtp://office%40example.org:s3%2Fcret@mail.example.org");
    EXPECT_EQ(server.user, "office@example.org");
    EXPECT_EQ(server.password, "s3/cret");
    EXPECT_FALSE(server.implicitTls);
}

struct MailboxCase {
    std::string name;
    std::string text;
    std::string displayName;
    std::string address; // "" when refused
};

void PrintTo(const MailboxCase &row, std::ostream *out)
{
    *out << row.name;
}

class MailboxTest : public ::testing::TestWithParam<MailboxCase>
{
};

TEST_P(MailboxTest, ParsesOrRefuses)
{
    const auto &row = GetParam();
    const auto mailbox = parseMailbox(row.text);
    ASSERT_EQ(mailbox.has_value(), !row.address.empty());
    if (mailbox) {
        EXPECT_EQ(mailbox->displayName, row.displayName);
        EXPECT_EQ(mailbox->address, row.address);
    }
}

const MailboxCase kMailboxes[] = {
    {"name and address", "Vellmoor Parish <office@vellmoor.test>", "Vellmoor Parish", "office@vellmoor.test"},
    {"address alone", " office@vellmoor.test ", "", "office@vellmoor.test"},
    {"quoted name", "\"Parish, Office\" <office@vellmoor.test>", "Parish, Office", "office@vellmoor.test"},
    {"crlf in the name", "Parish\r\nBcc: all@example.org <office@vellmoor.test>", "", ""},
    {"lf in the address", "<office@vellmoor.test\nx>", "", ""},
    {"no address", "Vellmoor Parish", "", ""},
    {"unclosed", "Parish <office@vellmoor.test", "", ""},
    {"after the address", "<office@vellmoor.test> more", "", ""},
    {"space in the address", "office @vellmoor.test", "", ""},
};
INSTANTIATE_TEST_SUITE_P(Cases, MailboxTest, ::testing::ValuesIn(kMailboxes), CaseName());

TEST(FormatMessage, WritesTheHeadersAndACrlfBody)
{
    const vb::mail::Letter letter{{"Parroquia de Vellmoor", "office@vellmoor.test"},
                                  "ana@example.org",
                                  "Your password reset code",
                                  "Your code:\n\n    123456\n"};
    EXPECT_EQ(vb::mail::formatMessage(letter, 1767225600, "abc@vellmoor.test"),
              "Date: Thu, 01 Jan 2026 00:00:00 +0000\r\n"
              "From: Parroquia de Vellmoor <office@vellmoor.test>\r\n"
              "To: ana@example.org\r\n"
              "Subject: Your password reset code\r\n"
              "Message-ID: <abc@vellmoor.test>\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=UTF-8\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n"
              "Your code:\r\n\r\n    123456\r\n");
}

TEST(FormatMessage, EncodesANameThatIsNotAscii)
{
    const vb::mail::Letter letter{
        {"Parroquia de Peñafrancia", "office@vellmoor.test"}, "ana@example.org", "S", "ñ\n"};
    const std::string message = vb::mail::formatMessage(letter, 0, "id@vellmoor.test");
    EXPECT_NE(
        message.find("From: =?UTF-8?B?UGFycm9xdWlhIGRlIFBlw7FhZnJhbmNpYQ==?= <office@vellmoor.test>\r\n"),
        std::string::npos)
        << message;
    EXPECT_NE(message.find("Content-Transfer-Encoding: 8bit\r\n"), std::string::npos);
}

} // namespace
