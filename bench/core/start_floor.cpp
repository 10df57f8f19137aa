// The floor of the program's start: a trivial server linked against the same shared libraries as
// the program (so the loader maps and relocates the same ones), which listens on a loopback port,
// prints its address the way the program prints its main window's, and waits for SIGTERM.
#include <utility>  // before Asio, for Boost 1.74 with C++20

#include <boost/asio.hpp>

#include <csignal>
#include <cstdio>

int main() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
  boost::asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
  std::printf("Pylarix main window: http://127.0.0.1:%u/w/0/index.html\n", acceptor.local_endpoint().port());
  std::fflush(stdout);
  io.run();
  return 0;
}
