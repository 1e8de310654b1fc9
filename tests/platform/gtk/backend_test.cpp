// The GTK backend's plain parts: file locations, the application scheme's address rules, the
// single-instance channel (and a windowless application in its release, under a display), the
// tray image, the render-node check, and the termination signals as the processes the
// application starts inherit them.

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "lib/tray_glyph.hpp"
#include "platform/gtk/app_scheme.hpp"
#include "platform/gtk/desktop_requests.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/media_permission.hpp"
#include "platform/gtk/paths.hpp"
#include "platform/gtk/resize_edge.hpp"
#include "platform/gtk/single_instance.hpp"
#include "platform/gtk/tray.hpp"
#include "platform/gtk/web_view.hpp"

namespace dorvane_lib::platform::gtk {
namespace {

namespace fs = std::filesystem;

// A fresh directory for one test, removed with its content at the end of the scope. Tests declare
// it first: locals are destroyed in reverse order, so a listener declared later is gone before its
// directory is.
class TempDir {
 public:
  TempDir() {
    // GLib replaces the XXXXXX with characters that make the name unique. The returned string
    // belongs to the caller, so it is copied into path_ before g_free.
    gchar* made = g_dir_make_tmp("dorvane-backend-XXXXXX", nullptr);
    path_ = made;
    g_free(made);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// ---- Locations -------------------------------------------------------------------------------

TEST(LogDir, FollowsTheStateDirectoryRules) {
  struct Case {
    std::optional<std::string> state, home;
    std::optional<std::string> expected;  // nullopt: refused
  };
  // An absolute state directory wins, with or without a home. An unset, empty or relative one
  // counts as absent and gives way to .local/state under the home. When the home is not absolute
  // either, the call is refused instead of returning a path that depends on the working directory.
  const Case cases[] = {
      {"/state", "/home/u", "/state/com.example.app/logs"},
      {std::nullopt, "/home/u", "/home/u/.local/state/com.example.app/logs"},
      {"", "/home/u", "/home/u/.local/state/com.example.app/logs"},
      {"relative/state", "/home/u", "/home/u/.local/state/com.example.app/logs"},
      {"/state", std::nullopt, "/state/com.example.app/logs"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"relative", "also-relative", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto dir = log_dir_for(c.state, c.home, "com.example.app");
    SCOPED_TRACE(c.state.value_or("<unset>") + " / " + c.home.value_or("<unset>"));
    // This has to be an ASSERT: it ends the test on a mismatch, before a refused result could be
    // dereferenced below.
    ASSERT_EQ(dir.ok(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(dir->string(), *c.expected);
    }
  }
}

TEST(RuntimeDir, FallsBackToAPerUserTemporaryDirectory) {
  struct Case {
    std::optional<std::string> runtime, tmpdir;
    std::string expected;
  };
  // The runtime directory already belongs to one user, so the identifier alone names the
  // subdirectory. A temporary directory is shared, so the user number is appended, as in
  // /tmp/com.example.app-1000. Empty or relative values are passed over in both variables, and
  // /tmp is the last resort.
  const Case cases[] = {
      {"/run/user/1000", "/var/tmp", "/run/user/1000/com.example.app"},
      {std::nullopt, std::nullopt, "/tmp/com.example.app-1000"},
      {std::nullopt, "/var/tmp", "/var/tmp/com.example.app-1000"},
      {"", "relative", "/tmp/com.example.app-1000"},
      {"relative/run", "/var/tmp", "/var/tmp/com.example.app-1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runtime.value_or("<unset>") + " / " + c.tmpdir.value_or("<unset>"));
    EXPECT_EQ(runtime_dir_for(c.runtime, c.tmpdir, 1000, "com.example.app").string(), c.expected);
  }
}

TEST(PrivateDir, IsCreatedWithOwnerOnlyAccess) {
  TempDir temp;
  const auto dir = temp.path() / "app";
  ASSERT_TRUE(ensure_private_dir(dir).ok());
  struct stat info {};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  // st_mode also carries the file type; masking with 0777 leaves the permission bits alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(ensure_private_dir(dir).ok()) << "an existing private directory is accepted";
}

TEST(PrivateDir, RefusesDirectoriesOthersCanReach) {
  TempDir temp;
  const auto open_dir = temp.path() / "open";
  ASSERT_EQ(::mkdir(open_dir.c_str(), 0700), 0);
  // The umask can strip bits from the mode given to mkdir but does not affect chmod, so this step
  // makes sure the group bits are really set.
  ASSERT_EQ(::chmod(open_dir.c_str(), 0750), 0);
  const auto status = ensure_private_dir(open_dir);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find("accessible to other users"), std::string::npos) << status.error();

  const auto target = temp.path() / "target";
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  const auto link = temp.path() / "link";
  // The target is itself a directory with mode 0700 and would pass, so a refusal can only be due
  // to the link.
  fs::create_directory_symlink(target, link);
  EXPECT_FALSE(ensure_private_dir(link).ok()) << "a symbolic link is not followed";

  const auto file = temp.path() / "file";
  std::ofstream(file) << "x";
  EXPECT_FALSE(ensure_private_dir(file).ok());
}

// ---- Application scheme ----------------------------------------------------------------------

TEST(ResizeEdge, PressesNearTheBorderPickTheirEdge) {
  struct Case {
    double x, y;
    std::optional<GdkWindowEdge> edge;
  };
  // The window is 400 by 300 and the border band is 6 wide. On the left 5.9 is inside and 6 is
  // not; on the right 394 is inside and 393.9 is not; at the bottom the band starts at 294. Where
  // two bands meet the corner is chosen, and away from all of them there is no edge.
  const Case cases[] = {
      {0, 0, GDK_WINDOW_EDGE_NORTH_WEST},
      {5.9, 3, GDK_WINDOW_EDGE_NORTH_WEST},
      {399, 0, GDK_WINDOW_EDGE_NORTH_EAST},
      {0, 299, GDK_WINDOW_EDGE_SOUTH_WEST},
      {394, 294, GDK_WINDOW_EDGE_SOUTH_EAST},
      {200, 2, GDK_WINDOW_EDGE_NORTH},
      {200, 297, GDK_WINDOW_EDGE_SOUTH},
      {1, 150, GDK_WINDOW_EDGE_WEST},
      {398, 150, GDK_WINDOW_EDGE_EAST},
      {6, 150, std::nullopt},
      {393.9, 150, std::nullopt},
      {200, 150, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resize_edge_at(c.x, c.y, 400, 300), c.edge) << c.x << "," << c.y;
  }
}

TEST(ApplicationUri, OnlyTheApplicationOriginQualifies) {
  const AppContext context;
  struct Case {
    std::string_view uri;
    bool accepted;
  };
  // Scheme and host are compared without regard to case, and path, query and fragment play no
  // part. A port or user information makes it another origin. The host must match as a whole:
  // localhost.evil.example begins with the right text and is still refused, which a plain prefix
  // comparison would get wrong.
  const Case cases[] = {
      {"dorvane://localhost/index.html", true},
      {"dorvane://localhost/index.html?window=overlay&id=1#x", true},
      {"DORVANE://LOCALHOST/index.html", true},
      {"dorvane://localhost", true},
      {"dorvane://other/index.html", false},
      {"dorvane://localhost:8080/index.html", false},
      {"dorvane://user@localhost/index.html", false},
      {"dorvane://localhost.evil.example/", false},
      {"https://localhost/index.html", false},
      {"http://localhost:1420/", false},
      {"about:blank", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_application_uri(context, c.uri), c.accepted) << c.uri;
}

TEST(MediaPermission, OnlyAudioAloneForTheMainWindowsApplicationPages) {
  using Kind = MediaRequest::Kind;
  // The three flags after the kind are audio, video and display, in that order.
  const MediaRequest audio{Kind::user_media, true, false, false};
  const MediaRequest audio_video{Kind::user_media, true, true, false};
  const MediaRequest video{Kind::user_media, false, true, false};
  const MediaRequest audio_display{Kind::user_media, true, false, true};
  const MediaRequest display{Kind::user_media, false, false, true};
  const MediaRequest nothing{Kind::user_media, false, false, false};
  const MediaRequest devices{Kind::device_info, false, false, false};
  const MediaRequest other{Kind::other, false, false, false};
  struct Case {
    std::string_view label;
    bool application_page;
    MediaRequest request;
    bool allowed;
  };
  // A request passes when three things hold together: the label is exactly "control", the page is
  // an application page, and the request is for audio alone or for device information. Every
  // refused row breaks at least one of these. "Control" shows that the label is compared with
  // regard to case, and the row with no flags set shows that an empty media request is not taken
  // as harmless.
  const Case cases[] = {
      {"control", true, audio, true},
      {"control", true, devices, true},
      {"control", true, audio_video, false},
      {"control", true, video, false},
      {"control", true, audio_display, false},
      {"control", true, display, false},
      {"control", true, nothing, false},
      {"control", true, other, false},
      {"control", false, audio, false},
      {"control", false, devices, false},
      {"ov-s1-o1", true, audio, false},
      {"ov-s1-o1", true, devices, false},
      {"qr", true, audio, false},
      {"", true, audio, false},
      {"Control", true, audio, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allow_media_request(c.label, c.application_page, c.request), c.allowed)
        << c.label << " page=" << c.application_page << " kind=" << int(c.request.kind) << " a=" << c.request.audio
        << " v=" << c.request.video << " d=" << c.request.display;
  }
}

TEST(ApplicationUri, DevelopmentBuildUsesTheDevelopmentServer) {
  AppContext context;
  // With a development build the server's origin takes the place of the application scheme and
  // does not join it: the dorvane address is refused now. The port is part of the origin, so 1421
  // does not pass for 1420. page_base adds the closing slash that the configured address lacks.
  context.development_build = true;
  context.development_url = "http://localhost:1420";
  EXPECT_EQ(page_base(context), "http://localhost:1420/");
  EXPECT_TRUE(is_application_uri(context, "http://localhost:1420/index.html"));
  EXPECT_FALSE(is_application_uri(context, "http://localhost:1421/index.html"));
  EXPECT_FALSE(is_application_uri(context, "dorvane://localhost/index.html"));
}

TEST(WindowUrl, ResolvesRelativeAddressesAndRefusesForeignOnes) {
  const AppContext context;
  struct Case {
    std::string_view url;
    std::optional<std::string_view> resolved;
  };
  // Relative addresses are joined to the application's base without doubling a leading slash, and
  // an empty one gives the root. A full address is kept as it is if it has the application's
  // origin. The forms that start with two slashes or two backslashes look relative, but a browser
  // may read a host name out of them, so they are refused along with foreign schemes.
  const Case cases[] = {
      {"index.html", "dorvane://localhost/index.html"},
      {"/index.html", "dorvane://localhost/index.html"},
      {"index.html?window=overlay&id=a-1", "dorvane://localhost/index.html?window=overlay&id=a-1"},
      {"tab/abc", "dorvane://localhost/tab/abc"},
      {"", "dorvane://localhost/"},
      {"dorvane://localhost/index.html?window=qr", "dorvane://localhost/index.html?window=qr"},
      {"dorvane://elsewhere/index.html", std::nullopt},
      {"https://example.com/", std::nullopt},
      {"//example.com/index.html", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"data:text/html,hi", std::nullopt},
      {"\\\\example.com\\x", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto resolved = window_url(context, c.url);
    ASSERT_EQ(resolved.ok(), c.resolved.has_value()) << c.url;
    if (c.resolved) {
      EXPECT_EQ(*resolved, *c.resolved);
    } else {
      EXPECT_NE(resolved.error().find("outside the application"), std::string::npos) << resolved.error();
    }
  }
}

// An array needs at least one element in standard C++. The tests that use these entries compare
// paths only, so they can share this one.
const unsigned char NO_BYTES[] = {0};
const embedded::EmbeddedFile FILES[] = {
    {"/assets/app.js", "text/javascript", NO_BYTES, 0, 0},
    {"/index.html", "text/html", NO_BYTES, 0, 0},
    {"/setup.html", "text/html", NO_BYTES, 0, 0},
    {"/tab/index.html", "text/html", NO_BYTES, 0, 0},
};

TEST(ServedPath, FollowsTheAssetFallbacks) {
  const embedded::EmbeddedAssets assets{FILES, {}, {}};
  struct Case {
    std::string_view request, served;
  };
  // A request that names a file gets that file. Otherwise /setup finds /setup.html, /tab finds the
  // index.html in its directory, and a path that matches nothing, such as /sessions/42, gets the
  // root page. A missing leading slash makes no difference.
  const Case cases[] = {
      {"/index.html", "/index.html"},       {"/", "/index.html"},       {"/setup", "/setup.html"},
      {"/tab", "/tab/index.html"},          {"tab", "/tab/index.html"}, {"/sessions/42", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
  };
  for (const auto& c : cases) EXPECT_EQ(served_path(assets, c.request), c.served) << c.request;
}

TEST(Nonce, IsFreshBase64OfSixteenBytes) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const auto nonce = fresh_nonce();
    // Base64 turns each group of 3 bytes into 4 characters. 16 bytes are five full groups and one
    // padded group, so 6 x 4 = 24 characters.
    ASSERT_EQ(nonce.size(), 24u) << nonce;
    gsize length = 0;
    guchar* decoded = g_base64_decode(nonce.c_str(), &length);
    g_free(decoded);
    EXPECT_EQ(length, 16u);
    seen.insert(nonce);
  }
  // The set drops duplicates, so a size of 64 means that no value came twice.
  EXPECT_EQ(seen.size(), 64u);
}

// ---- Single instance -------------------------------------------------------------------------

TEST(HandoverMessage, RoundTripsAndRefusesOtherShapes) {
  const Handover sent{{"/usr/bin/dorvane", "--flag", "ünïcode"}, "/home/u/work"};
  const auto text = encode_handover(sent);
  // The exact text is pinned, not only the round trip, because sender and receiver are separate
  // processes. Text outside ASCII goes through unescaped.
  EXPECT_EQ(text, R"({"args":["/usr/bin/dorvane","--flag","ünïcode"],"cwd":"/home/u/work"})");
  const auto received = decode_handover(text);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->args, sent.args);
  EXPECT_EQ(received->cwd, sent.cwd);

  // In turn: no text, a wrong top-level type, missing fields, a wrong type for cwd, for an
  // argument and for args, and an object cut off before its closing brace.
  for (std::string_view bad : {"", "[]", "{}", R"({"args":[],"cwd":1})", R"({"args":[1],"cwd":"/"})",
                               R"({"args":"x","cwd":"/"})", R"({"args":[],"cwd":"/")"}) {
    EXPECT_FALSE(decode_handover(bad)) << bad;
  }
}

// Iterates the default main context until `done` or about two seconds have passed.
template <class Done>
bool pump_until(Done done) {
  // The steady clock is not moved by changes to the system time, so the limit holds even if the
  // wall clock is set meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    // FALSE keeps the iteration from blocking when no source is ready; otherwise the deadline
    // would not be looked at again until some event arrived.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// Discards what the peer sends until it has finished writing, or until an error. Reading
// everything matters before a close: a Unix socket closed with unread data gives the peer a
// connection reset instead of an ordinary end.
void read_to_end(int fd) {
  char buffer[256];
  while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
}

// Waits at most five seconds, so a peer that sends nothing fails the test instead of hanging it.
// Only readiness is checked; the data stays unread.
bool wait_readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 5000) == 1;
}

TEST(SingleInstanceChannel, FirstListensSecondHandsOver) {
  TempDir temp;
  const auto socket_path = temp.path() / "single-instance.sock";
  auto first = open_channel(socket_path, Handover{{"first"}, "/"});
  ASSERT_EQ(first.kind, Channel::Kind::Listening) << first.reason;

  std::vector<Handover> received;
  // The callback runs while this thread iterates the main context in pump_until, so received needs
  // no lock.
  auto listener = std::make_unique<HandoverListener>(first.listen_fd, socket_path,
                                                     [&](Handover handover) { received.push_back(handover); });
  // The second launch blocks until the listener has read its message, so it runs aside.
  Channel second;
  std::thread launch([&] { second = open_channel(socket_path, Handover{{"dorvane", "--again"}, "/tmp"}); });
  ASSERT_TRUE(pump_until([&] { return !received.empty(); }));
  // The thread writes second, so it may be read only after the join.
  launch.join();
  EXPECT_EQ(second.kind, Channel::Kind::HandedOver) << second.reason;
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"dorvane", "--again"}));
  EXPECT_EQ(received[0].cwd, "/tmp");

  listener.reset();
  EXPECT_FALSE(fs::exists(socket_path)) << "the socket is removed when the listener stops";
}

TEST(SingleInstanceChannel, StaleSocketIsReplaced) {
  TempDir temp;
  const auto socket_path = temp.path() / "single-instance.sock";
  {  // a socket left behind by a process that ended: bound, never listening
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  // Closing a Unix socket does not remove the file it was bound to, which is why a process that
  // ended can leave one behind.
  ASSERT_TRUE(fs::exists(socket_path));
  // No process listens on the file and nobody holds the lock, so this launch may replace it and
  // become the instance.
  auto channel = open_channel(socket_path, Handover{{"dorvane"}, "/"});
  ASSERT_EQ(channel.kind, Channel::Kind::Listening) << channel.reason;
  HandoverListener listener(channel.listen_fd, socket_path, [](Handover) {});
}

// A launch that finds the socket bound but not yet listening, while the launch that bound it
// holds the lock, waits for the lock instead of removing the socket as stale.
TEST(SingleInstanceChannel, WaitsForTheLaunchThatHoldsTheLock) {
  TempDir temp;
  const auto socket_path = temp.path() / "single-instance.sock";
  const auto lock_path = temp.path() / std::string(SINGLE_INSTANCE_LOCK_NAME);
  // An flock lock belongs to the open file, not to the process. Opening the lock file separately
  // here therefore shuts out the launch thread as another process would.
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const int bound = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  std::atomic<bool> returned = false;
  Channel second;
  std::thread launch([&] {
    second = open_channel(socket_path, Handover{{"dorvane"}, "/"});
    returned = true;
  });
  // The check after this pause expects that nothing has happened, so a slow machine cannot make it
  // fail by accident.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(returned) << "the launch went ahead without the lock";
  // The socket has to listen before the lock is released. In the other order the launch could get
  // the lock, find the socket still refusing connections and take it for a stale one.
  ASSERT_EQ(::listen(bound, 4), 0);
  ASSERT_EQ(::flock(lock, LOCK_UN), 0);
  const int peer = ::accept(bound, nullptr, nullptr);  // the waiting launch connects to this one
  ASSERT_GE(peer, 0);
  // The message is read to its end before the close, so the launch sees an ordinary end of the
  // connection and counts its message as taken.
  read_to_end(peer);
  ::close(peer);
  launch.join();
  EXPECT_EQ(second.kind, Channel::Kind::HandedOver) << second.reason;
  EXPECT_TRUE(fs::exists(socket_path));
  ::close(bound);
  ::close(lock);
}

// An instance that is ending still holds its listening socket: a launch's connection is taken
// into the backlog and reset unread as the process goes. The launch does not count that as a
// hand-over; once the socket refuses it becomes the instance itself.
TEST(SingleInstanceChannel, AnEndingInstanceDoesNotTakeTheLaunch) {
  TempDir temp;
  const auto socket_path = temp.path() / "single-instance.sock";
  const int ending = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(ending, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(ending, 4), 0);

  Channel second;
  std::thread launch([&] { second = open_channel(socket_path, Handover{{"dorvane"}, "/"}); });
  const int peer = ::accept(ending, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  // The message must have arrived before the close. With an empty receive queue the launch would
  // see an ordinary end of the connection, not the reset this test is about.
  ASSERT_TRUE(wait_readable(peer)) << "the launch sent nothing";
  ::close(peer);  // unread: the kernel resets the connection
  ::close(ending);
  launch.join();
  ASSERT_EQ(second.kind, Channel::Kind::Listening) << second.reason;
  HandoverListener listener(second.listen_fd, socket_path, [](Handover) {});
  EXPECT_TRUE(fs::exists(socket_path));
}

// The running lock as an ending instance holds it, from another open file.
int hold_running_lock(const fs::path& dir) {
  const int fd = ::open((dir / std::string(SINGLE_INSTANCE_RUNNING_NAME)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  // LOCK_NB turns a lock that is already taken into a failed check instead of a wait without end.
  // The caller must keep the returned descriptor open, since closing it releases the lock.
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  return fd;
}

// An instance that ends closes its socket, the launch's connection in its backlog reset or the
// socket already gone, and its process still runs: the launch neither hands over to it nor starts
// beside it, and listens once the process has gone.
TEST(SingleInstanceChannel, ALaunchWaitsForAnEndingInstanceToGo) {
  for (const bool connected_before_the_end : {false, true}) {
    SCOPED_TRACE(connected_before_the_end ? "the launch connected before the end" : "the socket was gone");
    TempDir temp;
    const auto socket_path = temp.path() / "single-instance.sock";
    // The channel comes with two descriptors that end at different times. The listening socket
    // goes with the listener; the running lock stands for the life of the process and is held on
    // until it is closed by hand further down.
    auto first = open_channel(socket_path, Handover{{"first"}, "/"});
    ASSERT_EQ(first.kind, Channel::Kind::Listening) << first.reason;
    ASSERT_GE(first.running_lock_fd, 0);
    int deliveries = 0;
    // Nothing in this test iterates the main context, so a connection stays in the backlog and is
    // not served. A delivery would show that the ending instance had taken the launch after all.
    auto listener = std::make_unique<HandoverListener>(first.listen_fd, socket_path, [&](Handover) { ++deliveries; });

    std::atomic<bool> returned = false;
    Channel second;
    std::thread launch;
    // The launch is started from one of two places, before or after the listener is destroyed,
    // depending on the pass. The outcome must be the same in both.
    const auto start_launch = [&] {
      launch = std::thread([&] {
        second = open_channel(socket_path, Handover{{"dorvane"}, "/"});
        returned = true;
      });
    };
    if (connected_before_the_end) {
      start_launch();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // its connection waits in the backlog
    }
    listener.reset();  // the main loop has stopped: the instance is ending
    if (!connected_before_the_end) start_launch();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(returned) << "the launch did not wait for the ending instance: " << static_cast<int>(second.kind);

    ::close(first.running_lock_fd);  // the ending process has gone
    // second is written by the launch thread, so its fields are compared only after this join; the
    // check before it relies on the atomic flag.
    launch.join();
    ASSERT_EQ(second.kind, Channel::Kind::Listening) << second.reason;
    EXPECT_GE(second.running_lock_fd, 0);
    EXPECT_EQ(deliveries, 0);
    HandoverListener successor(second.listen_fd, socket_path, [](Handover) {});
    ::close(second.running_lock_fd);
  }
}

// The application in its release before the exit (the shell has stopped it taking launches; its
// loop still runs): a launch then is not handed over to it, but waits for its process to end and
// then listens with the running lock.
TEST(SingleInstanceChannel, ALaunchDuringTheReleaseWaitsForTheProcessToEndThenStarts) {
  ASSERT_NE(g_getenv("DISPLAY"), nullptr) << "no X display: run under xvfb-run";
  TempDir temp;
  const std::string identifier = "com.example.releasing";
  int ready[2];
  // Close-on-exec keeps the pipe out of programs the instance may start. A copy of the write end
  // left open in one of them would keep the read below from seeing the end of the pipe.
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {  // the running instance
    ::close(ready[0]);
    // Set in the child only, so the test process keeps its own environment. The instance then puts
    // its socket under this directory and the identifier, which is the path the parent builds
    // further down.
    g_setenv("XDG_RUNTIME_DIR", temp.path().c_str(), TRUE);
    bool delivered = false;
    AppSpec spec;
    spec.plugins = {PluginKind::SingleInstance};
    spec.on_second_instance = [&](App&, const std::vector<std::string>&, const std::string&) { delivered = true; };
    // The order matters: launches are refused first, and only then is the parent told to try one.
    // The delayed exit leaves the loop running for 1.5 seconds, so the launch meets a live process
    // that is already in its release.
    spec.setup = [&](App& app) -> Status {
      app.stop_taking_launches();  // the release has begun
      if (::write(ready[1], "r", 1) != 1) return make_error("the test is gone");
      return app.run_on_main_thread_after(std::chrono::milliseconds(1500), [&app] { app.request_exit(0); });
    };
    AppContext context;
    context.identity.product_name = "Releasing";
    context.identity.identifier = identifier;
    context.identity.executable_name = "releasing";
    // The child works on its own copy of memory, so the parent cannot see delivered. The exit
    // status carries the result instead: 3 if a launch was delivered, otherwise the code that run
    // returned.
    const int code = run(std::move(spec), std::move(context));
    ::_exit(delivered ? 3 : code);
  }
  ::close(ready[1]);
  char byte = 0;
  // The parent has closed its own write end, so if the child dies before writing, this read
  // returns 0 instead of blocking, and the launch is skipped.
  const bool started = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  const auto socket_path = temp.path() / identifier / std::string(SINGLE_INSTANCE_SOCKET_NAME);
  Channel launch;
  if (started) launch = open_channel(socket_path, Handover{{"dorvane"}, "/"});
  int status = 0;
  // The child is collected before the first check on how it fared, so a failure there does not
  // leave a process behind.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(started) << "the running instance did not start: status " << status;
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the releasing instance took the launch";
  ASSERT_EQ(launch.kind, Channel::Kind::Listening) << launch.reason;
  // The child holds the running lock until it ends. Had the launch stopped waiting earlier, it
  // would be listening with -1 here.
  EXPECT_GE(launch.running_lock_fd, 0) << "the launch listened before the releasing process had ended";
  HandoverListener successor(launch.listen_fd, socket_path, [](Handover) {});
  ::close(launch.running_lock_fd);
}

// An ending instance that never goes holds the launch for the wait only; the launch then listens.
TEST(SingleInstanceChannel, TheWaitForAnEndingInstanceIsBounded) {
  TempDir temp;
  const auto socket_path = temp.path() / "single-instance.sock";
  const int ending = hold_running_lock(temp.path());
  const auto started = std::chrono::steady_clock::now();
  // The third argument limits the wait. The lock is never released during this call, so the launch
  // can return only after the full 400 ms, and then without the lock.
  auto channel = open_channel(socket_path, Handover{{"dorvane"}, "/"}, std::chrono::milliseconds(400));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
  ASSERT_EQ(channel.kind, Channel::Kind::Listening) << channel.reason;
  EXPECT_EQ(channel.running_lock_fd, -1) << "the ending instance still holds the lock";
  HandoverListener listener(channel.listen_fd, socket_path, [](Handover) {});
  ::close(ending);
}

// An ending instance whose socket's path now holds a successor's socket leaves that one alone.
TEST(SingleInstanceChannel, AnEndingInstanceRemovesOnlyItsOwnSocket) {
  TempDir temp;
  const auto socket_path = temp.path() / "single-instance.sock";
  auto first = open_channel(socket_path, Handover{{"first"}, "/"});
  ASSERT_EQ(first.kind, Channel::Kind::Listening) << first.reason;
  auto listener = std::make_unique<HandoverListener>(first.listen_fd, socket_path, [](Handover) {});

  // Unlinking takes the name away but leaves the first socket open. The bind below then creates a
  // different file under the same path, so the listener cannot go by the path alone when it cleans
  // up.
  ASSERT_EQ(::unlink(socket_path.c_str()), 0);
  const int successor = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(successor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(successor, 4), 0);
  listener.reset();
  EXPECT_TRUE(fs::exists(socket_path)) << "the ending instance removed its successor's socket";
  // A file that exists proves little by itself; a connection that succeeds shows that the
  // successor can still be reached through it.
  const int probe = ::socket(AF_UNIX, SOCK_STREAM, 0);
  EXPECT_EQ(::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  ::close(probe);
  ::close(successor);
  ::close(first.running_lock_fd);
}

// A hand-over the listener has read but not yet delivered when it stops is refused, never closed
// as if taken.
TEST(SingleInstanceChannel, AHandOverReadButNotDeliveredAtTheEndIsRefused) {
  TempDir temp;
  const auto socket_path = temp.path() / "single-instance.sock";
  auto channel = open_channel(socket_path, Handover{});
  ASSERT_EQ(channel.kind, Channel::Kind::Listening);
  int deliveries = 0;
  auto listener = std::make_unique<HandoverListener>(channel.listen_fd, socket_path, [&](Handover) { ++deliveries; });

  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string message = encode_handover(Handover{{"x"}, "/"});
  ASSERT_EQ(::send(fd, message.data(), message.size(), 0), static_cast<ssize_t>(message.size()));
  // Not yet finished (no shutdown): the listener reads it all and waits for the end.
  ASSERT_TRUE(pump_until([&] {
    // On Linux SIOCOUTQ reports the bytes sent on this socket that the peer has not read yet. Zero
    // means the listener has the whole message. Starting from -1 keeps a value that was not filled
    // in from passing for zero.
    int unread = -1;
    return ::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0;
  })) << "the listener did not read the message";
  listener.reset();
  char byte = 0;
  // recv returns 0 for an ordinary end of the connection, which the sending side takes as a
  // completed hand-over. Anything else, an error or a byte of data, tells it that the message was
  // not taken.
  const ssize_t n = ::recv(fd, &byte, 1, 0);
  EXPECT_NE(n, 0) << "the launch would take a plain close as a hand-over";
  EXPECT_EQ(deliveries, 0);
  ::close(fd);
  ::close(channel.running_lock_fd);
}

TEST(SingleInstanceChannel, MalformedMessagesAreDroppedWithoutDelivery) {
  TempDir temp;
  const auto socket_path = temp.path() / "single-instance.sock";
  auto channel = open_channel(socket_path, Handover{});
  ASSERT_EQ(channel.kind, Channel::Kind::Listening);
  int deliveries = 0;
  HandoverListener listener(channel.listen_fd, socket_path, [&](Handover) { ++deliveries; });

  // Ends only the writing direction after sending. The listener sees the end of the message while
  // the returned descriptor can still be read to find out when the listener closes. The caller
  // closes it.
  auto connect_and_send = [&](std::string_view text) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path.c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::send(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    ::shutdown(fd, SHUT_WR);
    return fd;
  };
  auto closed_by_listener = [](int fd) {
    char byte;
    // The listener runs on this same thread, inside pump_until, so a blocking read would keep it
    // from ever closing the connection. Without data the call returns -1 at once, and the pump
    // goes on until it returns 0.
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
  };
  const int malformed = connect_and_send("not json");
  EXPECT_TRUE(pump_until([&] { return closed_by_listener(malformed); }));
  ::close(malformed);
  EXPECT_EQ(deliveries, 0);

  // A valid message after the bad one shows that the listener goes on serving once it has dropped
  // something.
  const int good = connect_and_send(encode_handover(Handover{{"x"}, "/"}));
  EXPECT_TRUE(pump_until([&] { return deliveries == 1; }));
  ::close(good);
}

// ---- Tray image ------------------------------------------------------------------------------

TEST(TrayImage, IsWrittenAsAPngWithItsPixels) {
  TempDir temp;
  // 4 x 3 pixels of four bytes, alpha last, make 48 bytes. The last pixel is at column 3 of row 2,
  // so its alpha is at (4 * 2 + 3) * 4 + 3 = 47.
  std::vector<std::uint8_t> pixels(4 * 3 * 4, 0);
  pixels[3] = 255;                    // first pixel: opaque black
  pixels[(4 * 2 + 3) * 4 + 3] = 128;  // last pixel: half transparent
  const RgbaImage image{4, 3, pixels};
  const auto path = temp.path() / "tray.png";
  ASSERT_TRUE(write_png(image, false, path).ok());

  GdkPixbuf* read = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(read), 4);
  EXPECT_EQ(gdk_pixbuf_get_height(read), 3);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(read));
  const guchar* data = gdk_pixbuf_get_pixels(read);
  // Rows in a pixbuf may be padded, so the start of row 2 is found with the stride and not with
  // width times four.
  const int stride = gdk_pixbuf_get_rowstride(read);
  EXPECT_EQ(data[3], 255);
  EXPECT_EQ(data[2 * stride + 3 * 4 + 3], 128);
  g_object_unref(read);
  EXPECT_FALSE(fs::exists(temp.path() / "tray.png.part"));
}

TEST(TrayImage, RefusesPixelsThatDoNotMatchTheSize) {
  TempDir temp;
  std::vector<std::uint8_t> pixels(10, 0);
  // 4 x 3 pixels need 48 bytes and only 10 are given. The empty image below does match its size of
  // zero and is refused all the same.
  EXPECT_FALSE(write_png(RgbaImage{4, 3, pixels}, false, temp.path() / "tray.png").ok());
  EXPECT_FALSE(write_png(RgbaImage{0, 0, {}}, true, temp.path() / "tray.png").ok());
}

// Levels are stored on a curve and must be made linear before they can be compared. Level 29, for
// example, is 0.114 of the range but only about 0.012 in luminance.
double luminance(double level) {  // sRGB grey level 0..255 to relative luminance
  const double c = level / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The lighter level goes on top, so the order of the arguments does not matter. The 0.05 keeps the
// divisor above zero for black; results run from 1 for equal levels to 21 for black against white.
double contrast(double a, double b) {
  const double high = std::max(luminance(a), luminance(b));
  const double low = std::min(luminance(a), luminance(b));
  return (high + 0.05) / (low + 0.05);
}

// Pixels of the PNG at `path`, composited over a grey `background`, that stand out from it
// (contrast 3:1 or more).
int standing_out(const fs::path& path, double background) {
  GdkPixbuf* read = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  EXPECT_NE(read, nullptr);
  // EXPECT_NE does not stop the function, and ASSERT cannot be used where a value is returned, so
  // this line keeps a null image from being read.
  if (read == nullptr) return 0;
  const guchar* data = gdk_pixbuf_get_pixels(read);
  const int stride = gdk_pixbuf_get_rowstride(read);
  int count = 0;
  for (int y = 0; y < gdk_pixbuf_get_height(read); ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(read); ++x) {
      const guchar* pixel = data + y * stride + x * 4;
      const double alpha = pixel[3] / 255.0;
      // One channel is enough for a grey pixel. Where alpha is 0 the background itself remains,
      // with contrast 1, so transparent pixels are not counted.
      const double shown = pixel[0] * alpha + background * (1 - alpha);  // glyph pixels are grey
      if (contrast(shown, background) >= 3.0) ++count;
    }
  }
  g_object_unref(read);
  return count;
}

TEST(TrayImage, TemplateGlyphStandsOutOnDarkAndLightPanels) {
  TempDir temp;
  const RgbaImage glyph = dorvane_lib::tray_glyph();
  int glyph_pixels = 0;
  // Starting at 3 and stepping by 4 visits the alpha bytes only, so this counts the pixels that
  // are at least about half opaque.
  for (std::size_t i = 3; i < glyph.pixels.size(); i += 4) glyph_pixels += glyph.pixels[i] >= 128 ? 1 : 0;
  // Without this minimum an empty glyph would pass: half of zero pixels is zero, and every count
  // satisfies that.
  ASSERT_GT(glyph_pixels, 50);

  const auto as_drawn = temp.path() / "as-drawn.png";
  const auto shown = temp.path() / "template.png";
  ASSERT_TRUE(write_png(glyph, false, as_drawn).ok());
  ASSERT_TRUE(write_png(glyph, true, shown).ok());
  // Panels: black, GNOME's dark grey, a light grey and white.
  for (const double panel : {0.0, 29.0, 246.0, 255.0}) {
    SCOPED_TRACE(panel);
    EXPECT_GE(standing_out(shown, panel), glyph_pixels / 2);
  }
  // Black on level 29 gives about (0.012 + 0.05) / 0.05 = 1.25, well short of 3, and translucent
  // black gives less still.
  EXPECT_EQ(standing_out(as_drawn, 29.0), 0) << "the black glyph as drawn vanishes on a dark panel";
}

// ---- Render node -----------------------------------------------------------------------------

TEST(RenderNode, OnlyARenderNodeCounts) {
  TempDir dri;
  // A directory that does not exist counts as having no render node and is not an error.
  EXPECT_FALSE(has_render_node(dri.path() / "missing"));
  std::ofstream(dri.path() / "card0") << "";
  EXPECT_FALSE(has_render_node(dri.path())) << "a display node is no render node";
  // An empty ordinary file is enough for a positive answer, so the check goes by the entries of
  // the directory and does not need a working device.
  const auto node = dri.path() / "renderD128";
  std::ofstream(node) << "";
  EXPECT_TRUE(has_render_node(dri.path()));
}

// ---- Termination signals ---------------------------------------------------------------------

// The blocked-signal mask ("SigBlk") of a started program, from the copy of its
// /proc/self/status it leaves in `dir`. No shell stands between: a shell clears the mask.
std::optional<unsigned long long> reported_mask(const fs::path& dir) {
  // The handler of a link runs on its own and may report late, so this tries 400 times, 25 ms
  // apart, or about ten seconds. The file is opened anew each time because it may not exist yet or
  // may still lack the line.
  for (int i = 0; i < 400; ++i) {
    std::ifstream in(dir / "status");
    for (std::string line; std::getline(in, line);) {
      // "SigBlk:" is 7 characters long; stoull skips the white space after it and reads the rest
      // as hexadecimal.
      if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return std::nullopt;
}

// Signal n is bit n - 1 of the mask. On Linux SIGHUP is 1, SIGINT 2 and SIGTERM 15, so together
// the bits are 0x4003.
constexpr unsigned long long TERMINATION_BITS =
    (1ULL << (SIGTERM - 1)) | (1ULL << (SIGINT - 1)) | (1ULL << (SIGHUP - 1));

// Its own process (one test per process): GIO reads the handler set-up once.
TEST(TerminationSignals, HeldForHelpersButNotForTheHandlerOfALink) {
  TempDir temp;
  const auto helper_dir = temp.path() / "helper";
  const auto link_dir = temp.path() / "link";
  for (const auto& dir : {helper_dir, link_dir, temp.path() / "data/applications", temp.path() / "config"}) {
    fs::create_directories(dir);
  }
  // The handler copies its own status file, so what arrives shows the mask it was started with. %u
  // is replaced by the link, which cp takes as one more source; there is no such file, but cp
  // still copies the first source to link_dir.
  std::ofstream(temp.path() / "data/applications/dorvane-probe.desktop")
      << "[Desktop Entry]\nType=Application\nName=Probe\nNoDisplay=true\nExec=/bin/cp /proc/self/status %u "
      << link_dir.string() << "\nMimeType=x-scheme-handler/dorvane-probe;\n";
  std::ofstream(temp.path() / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/dorvane-probe=dorvane-probe.desktop\n";
  // Both variables must be set before GLib is first asked for these directories, since it keeps
  // the answer for the rest of the process.
  g_setenv("XDG_DATA_HOME", (temp.path() / "data").c_str(), TRUE);
  g_setenv("XDG_CONFIG_HOME", (temp.path() / "config").c_str(), TRUE);

  hold_termination_signals();
  const std::string target = helper_dir.string();
  // cp runs directly, and /proc/self then means cp itself. The helper and the link handler write
  // to separate directories because both copies are named status.
  const gchar* argv[] = {"/bin/cp", "/proc/self/status", target.c_str(), nullptr};
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr));
  const auto helper_mask = reported_mask(helper_dir);
  ASSERT_TRUE(helper_mask.has_value());
  EXPECT_EQ(*helper_mask & TERMINATION_BITS, TERMINATION_BITS) << "a spawned helper inherits them held";

  const auto launched = launch_url("dorvane-probe:report");
  ASSERT_TRUE(launched.ok()) << launched.error();
  const auto link_mask = reported_mask(link_dir);
  ASSERT_TRUE(link_mask.has_value()) << "the handler of the link did not report";
  // A blocked mask survives the start of a new program, so a handler launched with the signals
  // held could not be ended by SIGTERM unless it released them itself. launch_url must therefore
  // start it without them.
  EXPECT_EQ(*link_mask & TERMINATION_BITS, 0u);

  sigset_t current;
  // With a null set nothing is changed and the current mask is only read. It must show the three
  // signals held again: launch_url may lift them for the launch, not for good.
  pthread_sigmask(SIG_BLOCK, nullptr, &current);
  EXPECT_TRUE(sigismember(&current, SIGTERM) && sigismember(&current, SIGINT) && sigismember(&current, SIGHUP))
      << "the caller holds them again";
}

}  // namespace
}  // namespace dorvane_lib::platform::gtk
