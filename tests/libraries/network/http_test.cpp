// DownloadFile and UploadFile over HTTP against peers on 127.0.0.1 that
// record the request bytes and answer with canned responses (hostile ones
// included), and against python3's http.server.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "libraries/network/network_commands.h"
#include "libraries/network/transfer.h"
#include "platform/event_pump.h"
#include "runtime/option_readers.h"
#include "tests/libraries/network/network_test_util.h"
#include "vm/error_codes.h"

namespace {

using nettest::NetworkTest;
using nettest::Peer;

constexpr char kHeaders[] = "TE: trailers\r\nConnection: close, TE\r\n";

// Reads one request: the head and, when it announces one, the body with
// the 2 bytes that follow a POST body.
std::string ReadRequest(int fd) {
  std::string head = nettest::ReadUntil(fd, "\r\n\r\n");
  size_t at = head.find("Content-Length: ");
  if (at == std::string::npos) return head;
  size_t length = std::stoul(head.substr(at + 16));
  bool form = head.find("multipart/form-data") != std::string::npos;
  return head + nettest::ReadExactly(fd, length + (form ? 0 : 2));
}

// A peer that records each request and answers with the next response.
// Its thread reads responses_, so it runs only while they exist.
class HttpPeer : public Peer {
 public:
  explicit HttpPeer(std::vector<std::string> responses) : responses_(std::move(responses)) {
    Start([this](int fd, int i) { Serve(fd, i); }, static_cast<int>(responses_.size()));
  }
  ~HttpPeer() { Stop(); }

 private:
  void Serve(int fd, int i) {
    Record(ReadRequest(fd));
    nettest::WriteAll(fd, responses_[static_cast<size_t>(i)]);
  }
  std::vector<std::string> responses_;
};

std::string Url(int port, const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

class HttpTest : public NetworkTest {
 protected:
  // DownloadFile(url[, options]) with options given as pushes onto a table.
  int Download(const std::string& url, std::function<void()> options = nullptr, vlNativeFn callback = nullptr,
               const char* userdata = nullptr) {
    return Cmd(CmdDownloadFile, [&] {
      vl::PushString(L, url.c_str());
      if (options || callback) {
        vl::PushNewTable(L);
        if (options) options();
      }
      if (callback) vl::PushNativeClosure(L, callback, 0);
      if (userdata) vl::PushString(L, userdata);
    });
  }
  void SetBytes(const char* key, const std::string& value) {
    vl::PushString(L, key);
    vl::PushBytes(L, value.data(), value.size());
    vl::RawSetTableValue(L, -3);
  }
};

TEST_F(HttpTest, AGetRequestIsWrittenExactlyAndTheSizedBodyReturned) {
  HttpPeer peer({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Other: y\r\n\r\nhello"});
  ASSERT_EQ(Download(Url(peer.port(), "/dir/a file.txt")), 2);
  EXPECT_EQ(StringAt(-2), "hello");
  EXPECT_EQ(NumberAt(-1), 5);
  peer.Join();
  EXPECT_EQ(peer.Records()[0], std::string("GET /dir/a%20file.txt HTTP/1.1\r\n") + kHeaders +
                                   "Host: 127.0.0.1\r\nUser-Agent: Vellamora 6.1\r\n\r\n");
  EXPECT_EQ(gConnectionList, nullptr);
}

TEST_F(HttpTest, EncodedUrlsDecodeSafeEscapesOnly) {
  HttpPeer peer({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
  ASSERT_EQ(Download(Url(peer.port(), "/%41b%20c"), [&] { SetTableInt(L, "encoded", 1); }), 2);
  EXPECT_EQ(StringAt(-2), "");
  peer.Join();
  EXPECT_EQ(peer.Records()[0].substr(0, 24), "GET /Ab%20c HTTP/1.1\r\nTE");
}

TEST_F(HttpTest, AUrlWithoutAPathAsksForTheRoot) {
  HttpPeer peer({"HTTP/1.1 200 OK\r\n\r\nuntil close"});
  ASSERT_EQ(Download(Url(peer.port(), "")), 2);
  EXPECT_EQ(StringAt(-2), "until close");
  peer.Join();
  EXPECT_EQ(peer.Records()[0].substr(0, 16), "GET / HTTP/1.1\r\n");
}

TEST_F(HttpTest, CredentialsBecomeBasicAuthorization) {
  HttpPeer peer({"HTTP/1.1 401 Unauthorized\r\nContent-Length: 2\r\n\r\nno"});
  std::string url = "http://user:secret@127.0.0.1:" + std::to_string(peer.port()) + "/";
  ASSERT_EQ(Download(url), 2);  // a 401 with credentials delivers its body
  EXPECT_EQ(StringAt(-2), "no");
  peer.Join();
  EXPECT_EQ(peer.Records()[0], std::string("GET / HTTP/1.1\r\n") + kHeaders +
                                   "Host: 127.0.0.1\r\nUser-Agent: Vellamora 6.1\r\n"
                                   "Authorization: Basic dXNlcjpzZWNyZXQ=\r\n\r\n");
}

TEST_F(HttpTest, BadUrlsAreRefusedBeforeConnecting) {
  EXPECT_EQ(Download("http://user@127.0.0.1:1/"), 1417);
  EXPECT_EQ(Download("http://user:@127.0.0.1:1/"), 1417);
  EXPECT_EQ(Download("http://127.0.0.1:x/"), 1417);
  EXPECT_EQ(Download("http://127.0.0.1:0/"), 1417);
  EXPECT_EQ(Download("https://127.0.0.1/"), 1416);
  EXPECT_EQ(Download("gopher://127.0.0.1/"), 1416);
  EXPECT_EQ(Download("http://127.0.0.1/%zz", [&] { SetTableInt(L, "encoded", 1); }), ERR_WRONGUSAGE);
  EXPECT_EQ(Download("http://127.0.0.1/", [&] { SetTableInt(L, "transfermode", 3); }), ERR_WRONGUSAGE);
  EXPECT_EQ(gConnectionList, nullptr);
}

TEST_F(HttpTest, ControlBytesInTheUrlCannotInjectHeaders) {
  EXPECT_EQ(Download("http://127.0.0.1\r\nX-Evil: 1/"), 1417);
}

TEST_F(HttpTest, PostDataCustomHeadersAndUserAgent) {
  HttpPeer peer({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
  ASSERT_EQ(Download(Url(peer.port(), "/form"),
                     [&] {
                       SetBytes("post", "a=1&b=2");
                       SetBytes("customheaders", "X-Test: 1\r\nX-Two: 2\r\n");
                       SetTableString(L, "useragent", "Probe/2");
                     }),
            2);
  peer.Join();
  EXPECT_EQ(peer.Records()[0], std::string("POST /form HTTP/1.1\r\nX-Test: 1\r\nX-Two: 2\r\n") + kHeaders +
                                   "Host: 127.0.0.1\r\nUser-Agent: Probe/2\r\n"
                                   "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\n"
                                   "a=1&b=2\r\n");
  EXPECT_EQ(Download(Url(peer.port(), "/"), [&] { SetBytes("post", ""); }), ERR_WRONGUSAGE);
}

TEST_F(HttpTest, ChunkedBodiesAreJoined) {
  HttpPeer peer({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
                 "HTTP/1.1 200 OK\r\ntransfer-encoding:   Chunked\r\n\r\n"
                 "3;name=x\r\nabc\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nTrailer: 1\r\n\r\n"});
  ASSERT_EQ(Download(Url(peer.port(), "/")), 2);
  EXPECT_EQ(StringAt(-2), "hello");
  EXPECT_EQ(NumberAt(-1), 5);
  ASSERT_EQ(Download(Url(peer.port(), "/")), 2);
  EXPECT_EQ(StringAt(-2), "abcabcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(NumberAt(-1), 29);
}

TEST_F(HttpTest, BrokenChunkedBodiesFailClearly) {
  HttpPeer peer({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc",
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nabcde\r\n0\r\n\r\n",
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffff\r\n"});
  EXPECT_EQ(Download(Url(peer.port(), "/")), 1423);
  EXPECT_EQ(Download(Url(peer.port(), "/")), 1418);
  EXPECT_EQ(GetErrorArgIndex(), 3000);
  EXPECT_EQ(Download(Url(peer.port(), "/")), 1418);
  EXPECT_EQ(GetErrorArgIndex(), 3000);
  // A size far beyond what arrives is not allocated up front.
  EXPECT_EQ(Download(Url(peer.port(), "/")), 1423);
  EXPECT_EQ(gConnectionList, nullptr);
}

TEST_F(HttpTest, SixRedirectsInARowDeliverTheSixthResponse) {
  // One listener serves every hop; its locations name its own port.
  int ownPort = 0;
  int fd = nettest::ListenLoopback(&ownPort);
  std::vector<std::string> seen;
  std::thread server([&] {
    for (int i = 0; i < 6; ++i) {
      if (!nettest::WaitReadable(fd)) return;
      int c = accept(fd, nullptr, nullptr);
      seen.push_back(ReadRequest(c));
      std::string body = "hop" + std::to_string(i + 1);
      nettest::WriteAll(c, "HTTP/1.1 302 Found\r\nLocation: " + Url(ownPort, "/hop" + std::to_string(i + 1)) +
                               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
      close(c);
    }
  });
  ASSERT_EQ(Download(Url(ownPort, "/start")), 2);
  server.join();
  close(fd);
  EXPECT_EQ(StringAt(-2), "hop6");
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[5].substr(0, 19), "GET /hop5 HTTP/1.1\r");
}

TEST_F(HttpTest, RedirectsAreNotFollowedWhenSwitchedOff) {
  HttpPeer peer({"HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 4\r\n\r\nmove"});
  ASSERT_EQ(Download(Url(peer.port(), "/"), [&] { SetTableInt(L, "redirect", 0); }), 2);
  EXPECT_EQ(StringAt(-2), "move");
}

TEST_F(HttpTest, HeaderNamesNeedTheirSpaceAndUnknownEncodingsFail) {
  HttpPeer peer({"HTTP/1.1 200 OK\r\nContent-Length:3\r\n\r\nall of it",
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nxx",
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 2\r\n\r\nid"});
  ASSERT_EQ(Download(Url(peer.port(), "/")), 2);
  EXPECT_EQ(StringAt(-2), "all of it");
  EXPECT_EQ(Download(Url(peer.port(), "/")), 1419);
  ASSERT_EQ(Download(Url(peer.port(), "/")), 2);
  EXPECT_EQ(StringAt(-2), "id");
}

TEST_F(HttpTest, StatusCodesThatCarryNoBodyOrNeedCredentials) {
  HttpPeer peer({"HTTP/1.1 204 No Content\r\n\r\n", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope",
                 "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope",
                 "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n",
                 "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 500 Oops\r\nContent-Length: 3\r\n\r\nbad"});
  EXPECT_EQ(Download(Url(peer.port(), "/")), 1418);
  EXPECT_EQ(GetErrorArgIndex(), 204);
  EXPECT_EQ(Download(Url(peer.port(), "/missing"), [&] { SetTableInt(L, "fail404", 1); }), 1425);
  EXPECT_STREQ(GetErrorArgument(), "/missing");
  ASSERT_EQ(Download(Url(peer.port(), "/missing")), 2);
  EXPECT_EQ(StringAt(-2), "nope");
  EXPECT_EQ(Download(Url(peer.port(), "/")), 1572);
  ASSERT_EQ(Download(Url(peer.port(), "/")), 2);
  EXPECT_EQ(StringAt(-2), "bad");
}

TEST_F(HttpTest, GarbageStatusLinesAndHugeLinesFailWithoutHarm) {
  std::string huge = "HTTP/1.1 200 OK\r\nX-Big: " + std::string(100000, 'x') + "\r\n\r\n";
  HttpPeer peer({"GARBAGE\r\n\r\n", "HTTP/x 200\r\n\r\n", "HTTP/1.1\t200 OK\r\n\r\n", huge,
                 std::string(5000, '\x01'), "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999\r\n\r\nabc",
                 "HTTP/1.1 200 OK\r\nContent-Length: -7\r\n\r\nrest"});
  EXPECT_EQ(Download(Url(peer.port(), "/")), 1418);
  EXPECT_EQ(GetErrorArgIndex(), 1001);
  EXPECT_EQ(Download(Url(peer.port(), "/")), 1418);
  EXPECT_EQ(GetErrorArgIndex(), 1002);
  EXPECT_EQ(Download(Url(peer.port(), "/")), 1418);
  EXPECT_EQ(GetErrorArgIndex(), 1003);
  EXPECT_EQ(Download(Url(peer.port(), "/")), 1418);
  EXPECT_EQ(GetErrorArgIndex(), 1004);
  EXPECT_EQ(Download(Url(peer.port(), "/")), 1418);
  EXPECT_EQ(Download(Url(peer.port(), "/")), 1423);  // 3 of the announced bytes came
  ASSERT_EQ(Download(Url(peer.port(), "/")), 2);  // a negative length announces nothing
  EXPECT_EQ(StringAt(-2), "rest");
  EXPECT_EQ(gConnectionList, nullptr);
}

TEST_F(HttpTest, SilentFailReturnsTheMessageInsteadOfRaising) {
  ASSERT_EQ(Download("http://no-such-host.invalid/", [&] { SetTableInt(L, "silentfail", 1); }), 2);
  EXPECT_EQ(StringAt(-2).rfind("The following network error occurred:\n", 0), 0u);
  EXPECT_EQ(NumberAt(-1), -1);
  ASSERT_EQ(Download(Url(nettest::UnusedPort(), "/"), [&] { SetTableInt(L, "silentfail", 1); }), 2);
  EXPECT_EQ(StringAt(-2), std::string("The following network error occurred:\n") + std::strerror(ECONNREFUSED));
}

// Progress reports of a transfer.
std::vector<double> gCounts;
double gTotal = -1;
double gAction = -1;
std::string gProgressUserdata;
int gStopAfter = 0;

int Progress(vlVMState* L) {
  vl::PushString(L, "count");
  vl::RawGetTableValue(L, 1);
  gCounts.push_back(vl::ToNumberAt(L, -1));
  vl::PushString(L, "total");
  vl::RawGetTableValue(L, 1);
  gTotal = vl::ToNumberAt(L, -1);
  vl::PushString(L, "action");
  vl::RawGetTableValue(L, 1);
  gAction = vl::ToNumberAt(L, -1);
  vl::PushString(L, "userdata");
  vl::RawGetTableValue(L, 1);
  if (vl::GetTypeAt(L, -1) == VL_TSTRING) gProgressUserdata = vl::ToStringAt(L, -1);
  vl::PushNumber(L, gStopAfter && static_cast<int>(gCounts.size()) >= gStopAfter ? 1 : 0);
  return 1;
}

TEST_F(HttpTest, ProgressReportsCountUpToTheAnnouncedSize) {
  std::string body(50000, 'b');
  HttpPeer peer({"HTTP/1.1 200 OK\r\nContent-Length: 50000\r\n\r\n" + body});
  gCounts.clear();
  gStopAfter = 0;
  ASSERT_EQ(Download(Url(peer.port(), "/"), nullptr, Progress, "ud"), 2);
  EXPECT_EQ(NumberAt(-1), 50000);
  ASSERT_FALSE(gCounts.empty());
  EXPECT_EQ(gCounts.back(), 50000);
  for (size_t i = 1; i < gCounts.size(); ++i) EXPECT_GT(gCounts[i], gCounts[i - 1]);
  EXPECT_EQ(gTotal, 50000);
  EXPECT_EQ(gAction, 0);
  EXPECT_EQ(gProgressUserdata, "ud");
}

// A progress callback that closes every connection there is, the
// transfer's own included (a script finds it with GetObjects).
int CloseEveryConnection(vlVMState* L) {
  vl::SetStackTop(L, 0);
  vl::PushPointer(L, gConnectionList);
  gCounts.push_back(CmdCloseConnection(L));
  vl::PushNumber(L, 0);
  return 1;
}

TEST_F(HttpTest, AProgressCallbackThatStopsKeepsWhatArrived) {
  std::atomic<bool> done{false};
  Peer peer([&](int fd, int) {
    ReadRequest(fd);
    nettest::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nfirst");
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  gCounts.clear();
  gStopAfter = 1;
  ASSERT_EQ(Download(Url(peer.port(), "/"), nullptr, Progress), 2);
  done = true;
  gStopAfter = 0;
  EXPECT_EQ(StringAt(-2), "first");
  EXPECT_EQ(NumberAt(-1), 5);
  EXPECT_EQ(gConnectionList, nullptr);

  // Closing the transfer's connection from its callback ends the transfer
  // as a closed connection; the record stays the transfer's to free.
  HttpPeer closing({"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nfirst"});
  gCounts.clear();
  EXPECT_EQ(Download(Url(closing.port(), "/"), nullptr, CloseEveryConnection), kErrRemoteClosed);
  EXPECT_EQ(gCounts, std::vector<double>{0});
  EXPECT_EQ(gConnectionList, nullptr);
}

TEST_F(HttpTest, AStalledServerEndsInAReceiveTimeOut) {
  std::atomic<bool> done{false};
  Peer peer([&](int fd, int) {
    ReadRequest(fd);
    nettest::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab");
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  gNetworkTimeout = 200;
  EXPECT_EQ(Download(Url(peer.port(), "/")), 1422);
  done = true;
}

int gQuitCalls = 0;
int QuitLater(vlVMState*, int* error) {
  *error = 0;
  if (++gQuitCalls >= 50) RequestQuit();
  return QuitRequested();
}

TEST_F(HttpTest, AQuitRequestEndsATransferWithUserAbort) {
  volatile int quit = 0;
  BindQuitFlag(&quit);
  vlInputBackend saved = gInputBackend;
  gInputBackend.handleInput = QuitLater;
  std::atomic<bool> done{false};
  Peer peer([&](int fd, int) {
    ReadRequest(fd);
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  gQuitCalls = 0;
  EXPECT_EQ(Download(Url(peer.port(), "/"), [&] { SetTableInt(L, "silentfail", 1); }), ERR_USERABORT);
  done = true;
  gInputBackend = saved;
  BindQuitFlag(nullptr);
}

std::string TempPath(const char* tag) {
  char name[] = "/tmp/vl-net-XXXXXX";
  int fd = mkstemp(name);
  close(fd);
  return std::string(name) + tag;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(HttpTest, DownloadsToAFileReturnAnEmptyStringAndTheCount) {
  std::string body;
  for (int i = 0; i < 30000; ++i) body += static_cast<char>(i * 7);
  HttpPeer peer({"HTTP/1.1 200 OK\r\n\r\n" + body, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
                 "HTTP/1.1 200 OK\r\n\r\nx"});
  std::string path = TempPath(".bin");
  ASSERT_EQ(Download(Url(peer.port(), "/"), [&] { SetTableString(L, "file", path.c_str()); }), 2);
  EXPECT_EQ(StringAt(-2), "");
  EXPECT_EQ(NumberAt(-1), body.size());
  EXPECT_EQ(ReadFile(path), body);
  // An announced empty body is complete at once and empties the file.
  ASSERT_EQ(Download(Url(peer.port(), "/"), [&] { SetTableString(L, "file", path.c_str()); }), 2);
  EXPECT_EQ(NumberAt(-1), 0);
  EXPECT_EQ(ReadFile(path), "");
  std::remove(path.c_str());
  std::remove(path.substr(0, path.size() - 4).c_str());
  EXPECT_EQ(Download(Url(peer.port(), "/"), [&] { SetTableString(L, "file", "/no/such/dir/x"); }), ERR_WRITEFILE);
  EXPECT_STREQ(GetErrorArgument(), "/no/such/dir/x");
}

// A body cut short leaves the target as it was and no partial file.
TEST_F(HttpTest, ADownloadCutShortKeepsTheOldFile) {
  HttpPeer peer({"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly ten b"});
  char dir[] = "/tmp/vl-net-dir-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/target.bin";
  std::ofstream(path) << "old";
  EXPECT_NE(Download(Url(peer.port(), "/"), [&] { SetTableString(L, "file", path.c_str()); }), 2);
  EXPECT_EQ(ReadFile(path), "old");
  std::remove(path.c_str());
  EXPECT_EQ(rmdir(dir), 0);  // nothing else was left in it
}

TEST_F(HttpTest, TheProxyGetsTheWholeUrlAndTheTargetHost) {
  HttpPeer proxy({"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\np", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
  std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
  ASSERT_EQ(Download("http://me:pw@example.com:8080/a b",
                     [&] { SetTableString(L, "proxy", proxyUrl.c_str()); }),
            2);
  ASSERT_EQ(Download("http://example.com", [&] { SetTableString(L, "proxy", proxyUrl.c_str()); }), 2);
  proxy.Join();
  EXPECT_EQ(proxy.Records()[0], std::string("GET http://me:pw@example.com:8080/a%20b HTTP/1.1\r\n") + kHeaders +
                                    "Host: example.com:8080\r\nUser-Agent: Vellamora 6.1\r\n\r\n");
  // A target without a path is asked for its root.
  EXPECT_EQ(proxy.Records()[1].substr(0, 36), "GET http://example.com/ HTTP/1.1\r\nTE");
  EXPECT_EQ(Download("ftp://example.com/x", [&] { SetTableString(L, "proxy", proxyUrl.c_str()); }),
            ERR_WRONGUSAGE);
  EXPECT_EQ(Download("http://example.com/x", [&] { SetTableString(L, "proxy", "socks://1.2.3.4"); }),
            ERR_WRONGUSAGE);
}

TEST_F(HttpTest, FormUploadsSendEveryPartWithAnExactLength) {
  std::string path = TempPath("");
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string("file\0bytes", 10);
  }
  HttpPeer peer({"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nreceived", "HTTP/1.1 200 OK\r\n\r\n"});
  gCounts.clear();
  auto upload = [&] { return Cmd(CmdUploadFile, [&] {
    vl::PushString(L, Url(peer.port(), "/up").c_str());
    vl::PushNewTable(L);
    vl::PushString(L, "formdata");
    vl::PushNewTable(L);
    vl::PushNewTable(L);
    SetTableString(L, "name", "field");
    SetTableString(L, "data", "value");
    vl::RawSetTableIndex(L, -2, 1);
    vl::PushNewTable(L);
    SetTableString(L, "name", "upload");
    SetTableString(L, "file", path.c_str());
    vl::RawSetTableIndex(L, -2, 2);
    vl::PushNewTable(L);
    SetTableString(L, "name", "note");
    SetTableString(L, "data", "text");
    SetTableString(L, "mimetype", "text/plain");
    SetTableString(L, "filealias", "note.txt");
    vl::RawSetTableIndex(L, -2, 3);
    vl::RawSetTableValue(L, -3);
    vl::PushNativeClosure(L, Progress, 0);
  }); };
  ASSERT_EQ(upload(), 2);
  EXPECT_EQ(StringAt(-2), "received");
  // Stopped after the first piece went out: no response, and the count
  // of the bytes sent, the head of the first part.
  gStopAfter = 1;
  gCounts.clear();
  ASSERT_EQ(upload(), 2);
  gStopAfter = 0;
  EXPECT_EQ(StringAt(-2), "");
  ASSERT_EQ(gCounts.size(), 1u);
  EXPECT_EQ(NumberAt(-1), gCounts[0]);
  peer.Join();
  std::string request = peer.Records()[0];
  size_t at = request.find("boundary=");
  ASSERT_NE(at, std::string::npos);
  std::string boundary = "--" + request.substr(at + 9, request.find("\r\n", at) - at - 9);
  EXPECT_EQ(boundary.size(), 11u + 9 + 16);
  size_t bodyAt = request.find("\r\n\r\n") + 4;
  std::string body = request.substr(bodyAt);
  std::string fileName = path.substr(path.rfind('/') + 1);
  std::string expected = boundary + "\r\nContent-Disposition: form-data; name=\"field\"\r\n\r\nvalue\r\n" + boundary +
                         "\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"" + fileName +
                         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + std::string("file\0bytes", 10) +
                         "\r\n" + boundary +
                         "\r\nContent-Disposition: form-data; name=\"note\"; filename=\"note.txt\"\r\n"
                         "Content-Type: text/plain\r\n\r\ntext\r\n" +
                         boundary + "--\r\n";
  EXPECT_EQ(body, expected);
  EXPECT_NE(request.find("Content-Length: " + std::to_string(expected.size()) + "\r\n"), std::string::npos);
  EXPECT_EQ(request.rfind("POST /up HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(gCounts[0], expected.find("value"));
  std::remove(path.c_str());
}

TEST_F(HttpTest, FormItemsAreChecked) {
  auto upload = [&](std::function<void()> item) {
    return Cmd(CmdUploadFile, [&] {
      vl::PushString(L, "http://127.0.0.1:1/");
      vl::PushNewTable(L);
      vl::PushString(L, "formdata");
      vl::PushNewTable(L);
      vl::PushNewTable(L);
      item();
      vl::RawSetTableIndex(L, -2, 1);
      vl::RawSetTableValue(L, -3);
    });
  };
  EXPECT_EQ(upload([&] { SetTableString(L, "data", "x"); }), 1573);
  EXPECT_STREQ(GetErrorArgument(), "Name");
  EXPECT_EQ(upload([&] { SetTableString(L, "name", "n"); }), 1573);
  EXPECT_STREQ(GetErrorArgument(), "Data");
  EXPECT_EQ(upload([&] {
              SetTableString(L, "name", "n");
              SetTableString(L, "data", "x");
              SetTableString(L, "mimetype", "text/plain");
            }),
            1573);
  EXPECT_STREQ(GetErrorArgument(), "FileAlias");
  EXPECT_EQ(upload([&] {
              SetTableString(L, "name", "n");
              SetTableString(L, "data", "x");
              SetTableString(L, "filealias", "a");
            }),
            1573);
  EXPECT_STREQ(GetErrorArgument(), "MIMEType");
  EXPECT_EQ(upload([&] {
              SetTableString(L, "name", "n");
              SetTableString(L, "file", "/no/such/file");
            }),
            ERR_READFILE);
  // A file name too long for its field is refused, not cut to the name of
  // a file that exists.
  std::string existing = TempPath("");
  std::ofstream(existing) << "z";
  std::string tooLong = std::string(kFileNameSize - 1 - existing.size(), '/') + existing + "x";
  EXPECT_EQ(upload([&] {
              SetTableString(L, "name", "n");
              SetTableString(L, "file", tooLong.c_str());
            }),
            ERR_WRONGUSAGE);
  std::remove(existing.c_str());
  EXPECT_EQ(upload([&] {
              SetTableString(L, "name", "");
              SetTableString(L, "data", "x");
            }),
            ERR_WRONGUSAGE);
  EXPECT_EQ(Cmd(CmdUploadFile, [&] {
              vl::PushString(L, "http://127.0.0.1:1/");
              vl::PushNewTable(L);
              vl::PushString(L, "formdata");
              vl::PushNewTable(L);
              vl::PushNumber(L, 5);
              vl::RawSetTableIndex(L, -2, 1);
              vl::RawSetTableValue(L, -3);
            }),
            ERR_TABEXPECTED2);
  EXPECT_EQ(Cmd(CmdUploadFile, [&] {
              vl::PushString(L, "http://127.0.0.1:1/");
              vl::PushNewTable(L);
              SetTableString(L, "data", "x");
            }),
            ERR_WRONGUSAGE);
  EXPECT_EQ(gConnectionList, nullptr);
}

TEST_F(HttpTest, PythonHttpServerServesAFileByteForByte) {
  char dir[] = "/tmp/vl-net-www-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string body;
  for (int i = 0; i < 70000; ++i) body += static_cast<char>((i * 31) ^ (i >> 8));
  {
    std::ofstream out(std::string(dir) + "/data.bin", std::ios::binary);
    out << body;
  }
  nettest::PythonServer server({nettest::ScriptPath("http_server.py"), dir});
  ASSERT_GT(server.port(), 0);
  ASSERT_EQ(Download(Url(server.port(), "/data.bin")), 2);
  EXPECT_EQ(NumberAt(-1), body.size());
  EXPECT_TRUE(StringAt(-2) == body);
  EXPECT_EQ(Download(Url(server.port(), "/missing.bin"), [&] { SetTableInt(L, "fail404", 1); }), 1425);
  std::remove((std::string(dir) + "/data.bin").c_str());
  rmdir(dir);
}

}  // namespace
