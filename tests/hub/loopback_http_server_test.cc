// The scripted loopback server that the HTTP client tests stand on, checked
// with plain sockets: what it sends for each script entry, what it records,
// and that stopping it ends a connection it holds open.
#include "fixtures/loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace morvex::testing {
namespace {

// One client connection with a bounded read.
class RawConnection {
 public:
  // Connects to the loopback address at once. The check is an `EXPECT` because the `ASSERT` macros
  // return from the function, which a constructor does not allow.
  explicit RawConnection(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~RawConnection() { ::close(fd_); }

  // `MSG_NOSIGNAL` turns a write to a closed connection into a failed assertion; without it
  // `SIGPIPE` would end the whole test program. A short send fails as well, since the count must
  // match.
  void send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }

  // Reads until the peer closes, `want` bytes arrived, or 5 s passed.
  std::string read(size_t want = SIZE_MAX) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // `want` is a point to stop at, not a cap: one `recv` may bring up to 4096 bytes and go past
    // it. Comparing the result with the expected answer thus also catches surplus bytes that came
    // along.
    while (out.size() < want && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      // Waits in steps of 100 ms so that the deadline is looked at even when nothing arrives.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // Zero is the peer's close, a negative value an error such as a reset. Both end the read
      // with what has come so far.
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
};

TEST(LoopbackHttpServer, AnswersScriptThenHandlerThenNotFoundAndRecordsRequests) {
  // The handler is asked once the queue is empty: the first request takes the queued 503, the
  // second finds nothing queued and gets `handled /b`.
  LoopbackHttpServer server([](const RecordedRequest& r) {
    ScriptedResponse answer;
    answer.body = "handled " + r.target;
    return answer;
  });
  ScriptedResponse scripted;
  scripted.status = 503;
  scripted.header("Retry-After", "7");
  scripted.body = "busy";
  server.enqueue(scripted);

  RawConnection c(server.port());
  c.send("GET /a?x=1 HTTP/1.1\r\nHost: h\r\nRange: bytes=10-\r\n\r\n");
  const std::string first = "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 7\r\nContent-Length: 4\r\n\r\nbusy";
  // Read by length, because the connection stays open and a read up to the close would last the
  // full 5 s.
  EXPECT_EQ(c.read(first.size()), first);
  // The same connection stays open for the next request (keep-alive).
  c.send("POST /b HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz");
  const std::string second = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhandled /b";
  EXPECT_EQ(c.read(second.size()), second);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/a?x=1");
  // Sent as `Range` and found as `range`: the lookup ignores case.
  EXPECT_EQ(requests[0].header("range"), "bytes=10-");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, "xyz");
  // Two requests but one connection, which proves that the second went over the first one's
  // socket.
  EXPECT_EQ(server.connection_count(), 1u);

  // With neither a script nor a handler the answer is 404.
  LoopbackHttpServer empty;
  RawConnection d(empty.port());
  d.send("GET /none HTTP/1.1\r\n\r\n");
  const std::string missing = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  EXPECT_EQ(d.read(missing.size()), missing);
}

TEST(LoopbackHttpServer, CutsDelaysAndDrops) {
  LoopbackHttpServer server;
  ScriptedResponse cut;
  cut.body = std::string(100, 'b');
  cut.cut_after = 40;
  server.enqueue(cut);
  ScriptedResponse drop;
  drop.drop_without_answer = true;
  server.enqueue(drop);
  ScriptedResponse late;
  late.body = "late";
  late.delay_before_head = std::chrono::milliseconds(300);
  server.enqueue(late);

  {
    // A connection of its own for each entry, as the server closes this one after the cut.
    RawConnection c(server.port());
    c.send("GET /cut HTTP/1.1\r\n\r\n");
    // The head promises 100 bytes; 40 come, then the connection closes.
    EXPECT_EQ(c.read(), "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" + std::string(40, 'b'));
  }
  {
    RawConnection c(server.port());
    c.send("GET /drop HTTP/1.1\r\n\r\n");
    // Not even a status line is sent before the close.
    EXPECT_EQ(c.read(), "");
  }
  {
    RawConnection c(server.port());
    // Taken before the request goes out, so the span covers the whole delay. There is just a lower
    // bound, so a slow machine does not fail the test.
    const auto start = std::chrono::steady_clock::now();
    c.send("GET /late HTTP/1.1\r\n\r\n");
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate";
    EXPECT_EQ(c.read(answer.size()), answer);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  }
  // The dropped request is counted too.
  EXPECT_EQ(server.request_count(), 3u);
}

TEST(LoopbackHttpServer, FillerFollowsTheBodyWithOrWithoutChunks) {
  LoopbackHttpServer server;
  ScriptedResponse plain;
  plain.body = "{}";
  plain.filler_bytes = 70'000;  // more than one piece of filler
  server.enqueue(plain);
  // A copy, so it keeps the body and the 70'000 filler bytes.
  ScriptedResponse chunked = plain;
  chunked.chunked = true;
  chunked.filler = 'f';
  server.enqueue(chunked);

  RawConnection c(server.port());
  c.send("GET /plain HTTP/1.1\r\n\r\n");
  // The length covers both parts: 2 bytes of body and 70'000 of filler, which is spaces unless
  // set.
  const std::string first = "HTTP/1.1 200 OK\r\nContent-Length: 70002\r\n\r\n{}" + std::string(70'000, ' ');
  // Compared whole, reported by size: the texts are too long to print.
  const std::string plain_read = c.read(first.size());
  EXPECT_TRUE(plain_read == first) << plain_read.size() << " bytes read";
  c.send("GET /chunked HTTP/1.1\r\n\r\n");
  // Chunk sizes are in hex: 2 for the body, 10000 for 65'536 bytes and 1170 for 4'464, the last
  // two adding up to 70'000. The body gets a chunk of its own.
  const std::string second = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n10000\r\n" +
                             std::string(65'536, 'f') + "\r\n1170\r\n" + std::string(4'464, 'f') + "\r\n0\r\n\r\n";
  const std::string chunked_read = c.read(second.size());
  EXPECT_TRUE(chunked_read == second) << chunked_read.size() << " bytes read: " << chunked_read.substr(0, 80);
}

TEST(LoopbackHttpServer, StopEndsAHeldConnectionPromptly) {
  // Held by pointer so that the test can destroy the server at a chosen moment and time it.
  auto server = std::make_unique<LoopbackHttpServer>();
  ScriptedResponse stall;
  stall.body = std::string(10, 's');
  stall.cut_after = 5;
  stall.hold_after_cut = std::chrono::minutes(10);
  server->enqueue(stall);
  RawConnection c(server->port());
  c.send("GET /stall HTTP/1.1\r\n\r\n");
  // Seeing the five bytes first means that the answer is under way when the stop is timed.
  EXPECT_NE(c.read(60).find("sssss"), std::string::npos);
  const auto start = std::chrono::steady_clock::now();
  // The client's socket is still open and the hold has minutes to run, so a quick return can only
  // come from the server breaking off the hold.
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace morvex::testing
