#pragma once

#include <httplib.h>

#include <string>

#include "http/received_request.h"

namespace qora::collector {

// The HTTP library's view of one connection whose head was already read: it reads the bytes held,
// then the socket, and writes to the socket. A write to a peer that has gone fails quietly; what the
// request asked for has been done by then.
class RequestStream : public httplib::Stream {
 public:
  explicit RequestStream(const ReceivedRequest& request);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override;

 private:
  const ReceivedRequest& request_;
  size_t readOffset_ = 0;
};

}  // namespace qora::collector
