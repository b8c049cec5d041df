#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crash/crash_upload.h"
#include "crash/multipart_form.h"

namespace qora::collector {
namespace {

const std::string kBoundary = "----qora7MA4YWxkTrZu0gW";

std::string Part(const std::string& name, const std::string& content, const std::string& extraHeaders = "") {
  return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n" + extraHeaders + "\r\n" +
         content + "\r\n";
}
std::string Close() { return "--" + kBoundary + "--\r\n"; }

std::string GoodUpload(const std::string& dump = std::string("MDMP\0\r\n--x", 11)) {
  return Part("upload_file_minidump", dump,
              "Content-Type: application/octet-stream\r\n") +
         Part("cid", "123") + Part("csid", "456") + Part("product", "QORAClient") + Part("version", "4.2.1.907") +
         Close();
}

TEST(MultipartForm, ReadsTheAgentsUpload) {
  const std::string body = GoodUpload();
  const UploadReading reading = ReadCrashUpload("multipart/form-data; boundary=" + kBoundary, body);
  ASSERT_TRUE(reading.upload) << reading.why;
  EXPECT_EQ(reading.upload->dump, std::string_view(std::string("MDMP\0\r\n--x", 11)));
  EXPECT_EQ(reading.upload->cid, "123");
  EXPECT_EQ(reading.upload->csid, "456");
  EXPECT_EQ(reading.upload->product, "QORAClient");
  EXPECT_EQ(reading.upload->version, "4.2.1.907");
}

TEST(MultipartForm, ReadsBoundariesAsTheFormatAllows) {
  struct Row {
    std::string contentType;
    std::optional<std::string> boundary;
  };
  const std::vector<Row> rows = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data;BOUNDARY=\"a b'c\"", "a b'c"},
      {"multipart/form-data; charset=utf-8; boundary=x-y_z", "x-y_z"},
      {"multipart/form-data; boundary=" + std::string(70, 'b'), std::string(70, 'b')},
      {"multipart/form-data; boundary=" + std::string(71, 'b'), std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data; boundary=\"ab", std::nullopt},
      {"multipart/form-data; boundary=\"ab \"", std::nullopt},
      {"multipart/form-data; boundary=a\x01" "b", std::nullopt},
      {"multipart/form-data", std::nullopt},
      {"multipart/mixed; boundary=abc", std::nullopt},
      {"application/octet-stream", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    MultipartError error{};
    EXPECT_EQ(FormBoundary(row.contentType, error), row.boundary) << row.contentType;
  }
}

TEST(MultipartForm, KeepsPreamblePaddingAndEpilogueOut) {
  const std::string body = "a preamble\r\n--" + kBoundary + " \t\r\nContent-Disposition: form-data; name=a\r\n\r\n" +
                           "one\r\n--" + kBoundary + "\r\ncontent-disposition: FORM-DATA; filename=\"x\\\"y.dmp\"; "
                           "name=\"b\"\r\n\r\n\r\n--" + kBoundary + "--an epilogue";
  const MultipartReading reading = ReadMultipartForm(body, kBoundary);
  ASSERT_FALSE(reading.error) << MultipartErrorText(*reading.error);
  ASSERT_EQ(reading.parts.size(), 2u);
  EXPECT_EQ(reading.parts[0].name, "a");
  EXPECT_EQ(reading.parts[0].content, "one");
  EXPECT_FALSE(reading.parts[0].fileName);
  EXPECT_EQ(reading.parts[1].name, "b");
  EXPECT_EQ(reading.parts[1].fileName, "x\"y.dmp");
  EXPECT_EQ(reading.parts[1].content, "");
}

// Malformed bodies and uploads, each with the reason it must be refused for.
struct BadUpload {
  std::string name;
  std::string contentType;
  std::string body;
  UploadFault fault;
  std::optional<MultipartError> form;
};

class BadUploadTest : public ::testing::TestWithParam<BadUpload> {};

TEST_P(BadUploadTest, IsRefusedWithItsReason) {
  const BadUpload& row = GetParam();
  const UploadReading reading = ReadCrashUpload(row.contentType, row.body);
  EXPECT_FALSE(reading.upload);
  EXPECT_EQ(reading.fault, row.fault) << reading.why;
  EXPECT_EQ(reading.form, row.form) << reading.why;
  EXPECT_FALSE(reading.why.empty());
}

const std::string kType = "multipart/form-data; boundary=" + kBoundary;
using M = MultipartError;
using F = UploadFault;

std::string ManyParts(size_t count) {
  std::string body;
  for (size_t i = 0; i < count; ++i) body += Part("f" + std::to_string(i), "x");
  return body + Close();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadUploadTest,
    ::testing::Values(
        BadUpload{"WrongType", "text/plain", GoodUpload(), F::Form, M::NotMultipart},
        BadUpload{"NoBoundary", "multipart/form-data", GoodUpload(), F::Form, M::BadBoundary},
        BadUpload{"OtherBoundary", "multipart/form-data; boundary=zzz", GoodUpload(), F::Form, M::NoFirstBoundary},
        BadUpload{"Empty", kType, "", F::Form, M::NoFirstBoundary},
        BadUpload{"CutInTheDump", kType, GoodUpload().substr(0, 120), F::Form, M::Unterminated},
        BadUpload{"NoClosingBoundary", kType, Part("upload_file_minidump", "MDMP"), F::Form, M::Unterminated},
        BadUpload{"CutInAHeader", kType, "--" + kBoundary + "\r\nContent-Disp", F::Form, M::Unterminated},
        BadUpload{"GarbageAfterBoundary", kType, "--" + kBoundary + "x\r\n" + Close(), F::Form, M::Unterminated},
        BadUpload{"HeaderTooLong", kType,
                  "--" + kBoundary + "\r\nX-Pad: " + std::string(3000, 'p') + "\r\n" +
                      "Content-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n" + Close(),
                  F::Form, M::HeaderTooLong},
        BadUpload{"HeaderNeverEnds", kType, "--" + kBoundary + "\r\nX-Pad: " + std::string(9000, 'p'), F::Form,
                  M::HeaderTooLong},
        BadUpload{"HeaderWithoutColon", kType,
                  "--" + kBoundary + "\r\nno colon here\r\n\r\nx\r\n" + Close(), F::Form, M::BadHeaderLine},
        BadUpload{"HeaderWithControlByte", kType,
                  "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"a\x01\"\r\n\r\nx\r\n" + Close(),
                  F::Form, M::BadHeaderLine},
        BadUpload{"NoDisposition", kType, "--" + kBoundary + "\r\nContent-Type: a/b\r\n\r\nx\r\n" + Close(), F::Form,
                  M::NoDisposition},
        BadUpload{"NoHeadersAtAll", kType, "--" + kBoundary + "\r\n\r\nx\r\n" + Close(), F::Form, M::NoDisposition},
        BadUpload{"NotFormData", kType,
                  "--" + kBoundary + "\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n" + Close(), F::Form,
                  M::BadDisposition},
        BadUpload{"NameMissing", kType,
                  "--" + kBoundary + "\r\nContent-Disposition: form-data; filename=\"a\"\r\n\r\nx\r\n" + Close(),
                  F::Form, M::BadDisposition},
        BadUpload{"NameUnterminated", kType,
                  "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"a\r\n\r\nx\r\n" + Close(), F::Form,
                  M::BadDisposition},
        BadUpload{"NameTooLong", kType, Part(std::string(129, 'n'), "x") + Close(), F::Form, M::BadDisposition},
        BadUpload{"TwoDispositions", kType,
                  Part("a", "x", "Content-Disposition: form-data; name=\"b\"\r\n") + Close(), F::Form,
                  M::BadDisposition},
        BadUpload{"DuplicateDump", kType,
                  Part("upload_file_minidump", "MDMP") + Part("upload_file_minidump", "MDMP") + Close(), F::Form,
                  M::DuplicateName},
        BadUpload{"TooManyParts", kType, ManyParts(17), F::Form, M::TooManyParts},
        BadUpload{"NoDumpPart", kType, Part("cid", "1") + Close(), F::NoDump, std::nullopt},
        BadUpload{"EmptyDump", kType, Part("upload_file_minidump", "") + Close(), F::NoDump, std::nullopt},
        BadUpload{"CidNotDigits", kType, Part("upload_file_minidump", "MDMP") + Part("cid", "12a") + Close(),
                  F::BadField, std::nullopt},
        BadUpload{"CsidTooLong", kType,
                  Part("upload_file_minidump", "MDMP") + Part("csid", std::string(65, '1')) + Close(), F::BadField,
                  std::nullopt},
        BadUpload{"VersionNotDotted", kType,
                  Part("upload_file_minidump", "MDMP") + Part("version", "4.2 beta") + Close(), F::BadField,
                  std::nullopt},
        BadUpload{"ProductWithNewline", kType,
                  Part("upload_file_minidump", "MDMP") + Part("product", "QORA\nClient") + Close(), F::BadField,
                  std::nullopt},
        BadUpload{"ProductTooLong", kType,
                  Part("upload_file_minidump", "MDMP") + Part("product", std::string(65, 'p')) + Close(), F::BadField,
                  std::nullopt}),
    [](const auto& row) { return row.param.name; });

TEST(MultipartForm, SixteenPartsAreEnough) {
  const std::string body = ManyParts(kMaxFormParts);
  const MultipartReading reading = ReadMultipartForm(body, kBoundary);
  ASSERT_FALSE(reading.error);
  EXPECT_EQ(reading.parts.size(), kMaxFormParts);
}

// Content full of line breaks, dashes and boundaries short of one byte stays content.
TEST(MultipartForm, NearBoundariesDoNotConfuseTheSplit) {
  std::string content;
  for (int i = 0; i < 1000; ++i) content += "\r\n--" + kBoundary.substr(0, kBoundary.size() - 1) + "X";
  const std::string body = Part("upload_file_minidump", content) + Close();
  const MultipartReading reading = ReadMultipartForm(body, kBoundary);
  ASSERT_FALSE(reading.error);
  ASSERT_EQ(reading.parts.size(), 1u);
  EXPECT_EQ(reading.parts[0].content, content);
}

}  // namespace
}  // namespace qora::collector
