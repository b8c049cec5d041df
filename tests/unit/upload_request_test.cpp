#include <gtest/gtest.h>

#include <map>
#include <string>

#include "crash/upload_request.h"
#include "support/multipart_form.h"

namespace qora {
namespace {

using test::ParsedUpload;
using test::ParseUpload;

const char kFileName[] = "20261217060504003_731_52_4.2.1.907.dmp";

TEST(BuildUpload, MakesAMultipartPostThatAServerReadsBack) {
  std::string binary;
  for (int i = 0; i < 3000; ++i) binary.push_back(static_cast<char>(i * 7));
  const std::string dumps[] = {"", "MDMP", binary, "--QORADumpBoundary\r\n"};  // the last: a delimiter of another boundary
  const struct {
    const char* csid;
    const char* cid;
    const char* version;
  } fields[] = {{"731", "52", "4.2.1.907"}, {"0", "0", ""}};
  for (const auto& f : fields) {
    for (const std::string& dump : dumps) {
      const UploadFields upload = {"127.0.0.1", f.csid, f.cid, f.version, kFileName, 0x1234abcd, 0x00ff00ff};
      UploadHeadText head;
      UploadTailText tail;
      ASSERT_TRUE(BuildUpload(upload, static_cast<uint32_t>(dump.size()), head, tail));
      const std::string request = std::string(head.chars) + dump + tail.chars;

      const ParsedUpload parsed = ParseUpload(request);
      EXPECT_EQ(parsed.requestLine, "POST /crash_upload HTTP/1.1");
      EXPECT_EQ(parsed.headers.at("Host"), "127.0.0.1");
      EXPECT_EQ(parsed.headers.at("Content-Type"), "multipart/form-data; boundary=QORADumpBoundary1234abcd00ff00ff");
      EXPECT_EQ(parsed.headers.at("Connection"), "close");
      EXPECT_EQ(std::stoul(parsed.headers.at("Content-Length")),
                request.size() - request.find("\r\n\r\n") - 4);
      EXPECT_TRUE(parsed.closed);
      EXPECT_EQ(parsed.parts, (std::map<std::string, std::string>{{"cid", f.cid},
                                                                  {"csid", f.csid},
                                                                  {"product", "QORAClient"},
                                                                  {"version", f.version},
                                                                  {"upload_file_minidump", dump}}));
      EXPECT_EQ(parsed.dumpFileName, kFileName);
      EXPECT_EQ(parsed.dumpType, "application/octet-stream");
    }
  }
}

TEST(BuildUpload, PutsThePartsInTheirOrderByteForByte) {
  const UploadFields upload = {"www.example.com", "731", "52", "4.2.1.907", kFileName, 1, 2};
  UploadHeadText head;
  UploadTailText tail;
  ASSERT_TRUE(BuildUpload(upload, 4, head, tail));
  const std::string b = "QORADumpBoundary0000000100000002";
  const std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"cid\"\r\n\r\n52\r\n" +
                           "--" + b + "\r\nContent-Disposition: form-data; name=\"csid\"\r\n\r\n731\r\n" +
                           "--" + b + "\r\nContent-Disposition: form-data; name=\"product\"\r\n\r\nQORAClient\r\n" +
                           "--" + b + "\r\nContent-Disposition: form-data; name=\"version\"\r\n\r\n4.2.1.907\r\n" +
                           "--" + b + "\r\nContent-Disposition: form-data; name=\"upload_file_minidump\"; filename=\"" +
                           kFileName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  const std::string end = "\r\n--" + b + "--\r\n";
  EXPECT_EQ(std::string(head.chars),
            "POST /crash_upload HTTP/1.1\r\nHost: www.example.com\r\nContent-Type: multipart/form-data; boundary=" + b +
                "\r\nContent-Length: " + std::to_string(body.size() + 4 + end.size()) +
                "\r\nConnection: close\r\n\r\n" + body);
  EXPECT_EQ(std::string(tail.chars), end);
}

TEST(BuildUpload, RefusesABodyWhoseLengthWouldNotFit32Bits) {
  const UploadFields upload = {"127.0.0.1", "731", "52", "1.0.0.0", kFileName, 1, 2};
  UploadHeadText head;
  UploadTailText tail;
  EXPECT_TRUE(BuildUpload(upload, 0x7FFFFFFF, head, tail));
  EXPECT_FALSE(BuildUpload(upload, 0xFFFFFFFF, head, tail));
  EXPECT_FALSE(BuildUpload(upload, 0xFFFFFFFF - 100, head, tail));
}

TEST(ParseAnswerStatus, ReadsTheStatusOfAnHttpAnswerOrNothing) {
  const struct {
    std::string bytes;
    uint32_t status;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", 200},
      {"HTTP/1.0 204 No Content\r\n", 204},
      {"HTTP/1.1 299\r\n", 299},
      {"HTTP/1.1 413 Payload Too Large\r\n", 413},
      {"HTTP/1.1 500 Internal Server Error\r\n", 500},
      {"HTTP/1.1 302 Found\r\n", 302},
      {"HTTP/1.1 200\n", 200},
      {"HTTP/1.1 200 ", 200},
      {"HTTP/1.1 200", 0},  // the line may go on: not known yet
      {"HTTP/1.1 20 OK\r\n", 0},
      {"HTTP/1.1 2000 OK\r\n", 0},
      {"HTTP/11 200 OK\r\n", 0},
      {"http/1.1 200 OK\r\n", 0},
      {"HTTP/1.1  200 OK\r\n", 0},
      {"", 0},
      {"garbage", 0},
      {std::string("HTTP/1.1 2\0000 OK\r\n", 17), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseAnswerStatus(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.status) << c.bytes;
  }
}

TEST(UploadAccepted, OnlyA2xxAnswerTakesTheDump) {
  for (uint32_t status : {200u, 201u, 202u, 204u, 299u}) EXPECT_TRUE(UploadAccepted(status)) << status;
  for (uint32_t status : {0u, 100u, 199u, 300u, 302u, 400u, 404u, 413u, 429u, 500u, 503u}) {
    EXPECT_FALSE(UploadAccepted(status)) << status;
  }
}

}  // namespace
}  // namespace qora
