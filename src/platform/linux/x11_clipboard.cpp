#include "platform/linux/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "core/log_targets.h"
#include "core/logging.h"
#include "platform/linux/x11_quiet_errors.h"

namespace orevani::platform {

using SteadyClock = std::chrono::steady_clock;

struct X11Clipboard::Impl {
  Display* display = nullptr;
  Window window = None;
  int wake[2] = {-1, -1};
  std::string open_error;

  Atom clipboard = None, targets = None, timestamp = None, utf8 = None, text_plain = None, incr = None,
       property = None, atom_pair = None;

  // Guarded by `mutex`.
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  // What we offer while we own the selection, and how often it has been read since.
  bool owned = false;
  std::string text;
  Time owned_since = CurrentTime;
  int reads = 0;
  SteadyClock::time_point last_read{};

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex);
      tasks.push_back(std::move(task));
    }
    const char c = 1;
    [[maybe_unused]] auto n = ::write(wake[1], &c, 1);
  }

  template <typename F>
  auto call(F fn) -> std::optional<decltype(fn())> {
    auto promise = std::make_shared<std::promise<decltype(fn())>>();
    auto fut = promise->get_future();
    post([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); });
    if (fut.wait_for(std::chrono::seconds(3)) != std::future_status::ready) return std::nullopt;
    return fut.get();
  }

  // Handles one event; `on_event` sees every event first (waits inside tasks use it).
  void handle(XEvent& ev) {
    if (ev.type == SelectionRequest) serve(ev.xselectionrequest);
    if (ev.type == SelectionClear && ev.xselectionclear.selection == clipboard) {
      std::lock_guard lock(mutex);
      owned = false;
    }
  }

  void serve(const XSelectionRequestEvent& req) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = req.display;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = None;
    const Atom prop = req.property == None ? req.target : req.property;

    std::unique_lock lock(mutex);
    if (req.selection == clipboard && owned) {
      if (req.target == targets) {
        const Atom offered[] = {targets, timestamp, text_plain, utf8, XA_STRING};
        XChangeProperty(display, req.requestor, prop, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 5);
        reply.property = prop;
      } else if (req.target == timestamp) {
        const long t = static_cast<long>(owned_since);
        XChangeProperty(display, req.requestor, prop, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&t), 1);
        reply.property = prop;
      } else if (req.target == utf8 || req.target == text_plain || req.target == XA_STRING) {
        std::string data = req.target == XA_STRING ? to_latin1(text) : text;
        XChangeProperty(display, req.requestor, prop, req.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
        reply.property = prop;
        ++reads;
        last_read = SteadyClock::now();
        cv.notify_all();
      }
    }
    lock.unlock();
    XSendEvent(display, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display);
  }

  static std::string to_latin1(const std::string& utf8_text) {
    std::string out;
    for (std::size_t i = 0; i < utf8_text.size();) {
      const auto b = static_cast<unsigned char>(utf8_text[i]);
      if (b < 0x80) {
        out.push_back(static_cast<char>(b));
        ++i;
      } else if ((b & 0xE0) == 0xC0 && i + 1 < utf8_text.size()) {
        const unsigned cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8_text[i + 1]) & 0x3Fu);
        out.push_back(cp < 0x100 ? static_cast<char>(cp) : '?');
        i += 2;
      } else {
        out.push_back('?');
        ++i;
        while (i < utf8_text.size() && (static_cast<unsigned char>(utf8_text[i]) & 0xC0) == 0x80) ++i;
      }
    }
    return out;
  }

  static std::string latin1_to_utf8(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
      } else {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    return out;
  }

  // Waits (serving other events meanwhile) for an event that `match` accepts.
  bool wait_event(const std::function<bool(XEvent&)>& match, std::chrono::milliseconds limit) {
    const auto end = SteadyClock::now() + limit;
    while (true) {
      while (XPending(display)) {
        XEvent ev;
        XNextEvent(display, &ev);
        if (match(ev)) return true;
        handle(ev);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now()).count();
      if (left <= 0) return false;
      pollfd p{ConnectionNumber(display), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left));
    }
  }

  // A server timestamp for taking ownership: append nothing to our own property and read the
  // time of the PropertyNotify that follows.
  Time server_time() {
    XChangeProperty(display, window, property, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(display);
    Time t = CurrentTime;
    wait_event(
        [&](XEvent& ev) {
          if (ev.type == PropertyNotify && ev.xproperty.window == window && ev.xproperty.atom == property) {
            t = ev.xproperty.time;
            return true;
          }
          return false;
        },
        std::chrono::milliseconds(500));
    return t;
  }

  TextResult<void> take_ownership(const std::string& value) {
    x11::quiet_errors();
    const Time t = server_time();
    {
      std::lock_guard lock(mutex);
      text = value;
      owned = true;
      owned_since = t;
      reads = 0;
    }
    XSetSelectionOwner(display, clipboard, window, t);
    if (XGetSelectionOwner(display, clipboard) != window) {
      std::lock_guard lock(mutex);
      owned = false;
      return std::unexpected(std::string("クリップボードの所有権を取得できません"));
    }
    return {};
  }

  // Reads one property (INCR transfers included); nullopt when it could not be read.
  std::optional<std::pair<Atom, std::string>> read_property() {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 0x7fffffff, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success)
      return std::nullopt;
    std::string value(reinterpret_cast<char*>(data), data ? count * static_cast<unsigned long>(format / 8) : 0);
    if (data) XFree(data);
    if (type != incr) return std::pair{type, value};
    // Incremental: each chunk arrives as a new value of the property; an empty one ends it.
    std::string all;
    Atom chunk_type = None;
    while (true) {
      const bool got = wait_event(
          [&](XEvent& ev) {
            return ev.type == PropertyNotify && ev.xproperty.window == window && ev.xproperty.atom == property &&
                   ev.xproperty.state == PropertyNewValue;
          },
          std::chrono::milliseconds(1000));
      if (!got) return std::nullopt;
      if (XGetWindowProperty(display, window, property, 0, 0x7fffffff, True, AnyPropertyType, &chunk_type, &format,
                             &count, &after, &data) != Success)
        return std::nullopt;
      const std::size_t n = data ? count * static_cast<unsigned long>(format / 8) : 0;
      all.append(reinterpret_cast<char*>(data), n);
      if (data) XFree(data);
      if (n == 0) return std::pair{chunk_type, all};
    }
  }

  std::optional<std::string> convert(Atom target) {
    XDeleteProperty(display, window, property);
    XConvertSelection(display, clipboard, target, property, window, CurrentTime);
    XFlush(display);
    Atom answered = None;
    const bool got = wait_event(
        [&](XEvent& ev) {
          if (ev.type == SelectionNotify && ev.xselection.requestor == window && ev.xselection.selection == clipboard) {
            answered = ev.xselection.property;
            return true;
          }
          return false;
        },
        std::chrono::milliseconds(1000));
    if (!got || answered == None) return std::nullopt;
    auto value = read_property();
    if (!value) return std::nullopt;
    if (value->first == XA_STRING) return latin1_to_utf8(value->second);
    if (value->first == utf8 || value->first == text_plain) return value->second;
    return std::nullopt;
  }

  std::optional<std::string> read_other_owner() {
    x11::quiet_errors();
    {
      std::lock_guard lock(mutex);
      if (owned) return text;
    }
    if (XGetSelectionOwner(display, clipboard) == None) return std::nullopt;
    if (auto v = convert(utf8)) return v;
    return convert(XA_STRING);
  }

  void run() {
    while (true) {
      std::deque<std::function<void()>> todo;
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        todo.swap(tasks);
      }
      for (auto& t : todo) t();
      while (XPending(display)) {
        XEvent ev;
        XNextEvent(display, &ev);
        handle(ev);
      }
      // Nothing here is timed: the display's events, a posted task or the stop wake it, so an
      // idle owner sleeps. XPending above has flushed our requests.
      pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
      ::poll(fds, 2, -1);
      if (fds[1].revents & POLLIN) {
        char buf[64];
        [[maybe_unused]] auto n = ::read(wake[0], buf, sizeof buf);
      }
    }
  }
};

X11Clipboard::X11Clipboard() : impl_(std::make_shared<Impl>()) {
  auto& im = *impl_;
  im.display = XOpenDisplay(nullptr);
  if (!im.display) {
    im.open_error = "ディスプレイに接続できません";
    return;
  }
  x11::register_quiet_display(im.display);
  Display* d = im.display;
  im.window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, im.window, PropertyChangeMask);
  im.clipboard = XInternAtom(d, "CLIPBOARD", False);
  im.targets = XInternAtom(d, "TARGETS", False);
  im.timestamp = XInternAtom(d, "TIMESTAMP", False);
  im.utf8 = XInternAtom(d, "UTF8_STRING", False);
  im.text_plain = XInternAtom(d, "text/plain;charset=utf-8", False);
  im.incr = XInternAtom(d, "INCR", False);
  im.property = XInternAtom(d, "OREVANI_CLIPBOARD", False);
  XFlush(d);
  if (::pipe(im.wake) != 0) {
    im.open_error = "内部パイプを作成できません";
    return;
  }
  auto started = ServiceThread::start("clipboard-owner", [impl = impl_](std::stop_token) { impl->run(); });
  if (!started) {
    im.open_error = started.error();
    return;
  }
  thread_ = std::move(*started);
}

X11Clipboard::~X11Clipboard() {
  auto& im = *impl_;
  if (thread_.running()) {
    {
      std::lock_guard lock(im.mutex);
      im.stopping = true;
    }
    const char c = 0;
    [[maybe_unused]] auto n = ::write(im.wake[1], &c, 1);
    if (!thread_.stop()) {
      // Still serving: the display and the pipe stay with it.
      log::warn(log_target::kApp, "スレッド '{}' の停止がタイムアウトしました", "clipboard-owner");
      return;
    }
  }
  if (im.display) {
    x11::unregister_quiet_display(im.display);
    XCloseDisplay(im.display);
  }
  for (int fd : im.wake)
    if (fd >= 0) ::close(fd);
}

TextResult<std::optional<std::string>> X11Clipboard::read_text() {
  if (!impl_->open_error.empty()) return std::unexpected(impl_->open_error);
  auto r = impl_->call([impl = impl_.get()] { return impl->read_other_owner(); });
  if (!r) return std::unexpected(std::string("クリップボードが応答しません"));
  return *r;
}

TextResult<void> X11Clipboard::write_text(const std::string& text) {
  if (!impl_->open_error.empty()) return std::unexpected(impl_->open_error);
  auto r = impl_->call([impl = impl_.get(), text] { return impl->take_ownership(text); });
  if (!r) return std::unexpected(std::string("クリップボードが応答しません"));
  return *r;
}

bool X11Clipboard::wait_until_read(Clock& clock, Clock::Duration limit, Clock::Duration quiet) {
  auto& im = *impl_;
  std::unique_lock lock(im.mutex);
  const auto deadline = clock.now() + limit;
  if (!clock.wait_until(lock, im.cv, deadline, [&] { return im.reads > 0; })) return false;
  // Targets may read more than once; wait until they have been quiet for a moment.
  while (clock.now() < deadline) {
    const auto since = std::chrono::duration_cast<Clock::Duration>(SteadyClock::now() - im.last_read);
    if (since >= quiet) break;
    const int seen = im.reads;
    clock.wait_for(lock, im.cv, quiet - since, [&] { return im.reads != seen; });
  }
  return true;
}

}  // namespace orevani::platform
