#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "http/body_sink.h"

namespace qora::collector {

// What the connection front does with a request once its head is whole, as the listener's service
// decides on the head alone.
struct HeadVerdict {
  enum class Next {
    HandOff,   // to a worker now: the request has no body, or is refused there
    ReadBody,  // read the body here first, then hand off
    AnswerNow  // send `answer` and close, without reading the body
  };
  Next next = Next::HandOff;
  // ReadBody: how many bytes follow the head, and the pace they must keep.
  size_t bodyBytes = 0;
  std::chrono::milliseconds deadline{0};   // for the whole body, from the end of the head
  std::chrono::milliseconds paceGrace{0};  // before the least pace applies
  size_t leastBytesPerSecond = 0;
  // A sender that half-closes once its whole request is out still waits for this answer.
  bool answerHalfClosed = false;
  std::string answer;  // AnswerNow: the whole answer, head and body
  // ReadBody: when set, each piece of the body goes here as it is read, and is not kept.
  std::shared_ptr<BodySink> sink;
};

}  // namespace qora::collector
