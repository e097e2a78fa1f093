// SPDX-License-Identifier: BSD-2-Clause-Patent
// corvane-redfish: a read-only Redfish service over the receiver's kept
// logs, for loopback clients on the BMC (a front end or a tunnel adds what
// a network needs: TLS and accounts).
//
//   corvane-redfish --listen 127.0.0.1:PORT --log PATH [--sel-log SELPATH] [--registry-dir DIR]
//                   [--page-size N] [--system-uuid UUID] [--system-serial SERIAL]
//                   [--system PATH] [--controller N] [--storage PATH]
#include <arpa/inet.h>
#include <httplib.h>
#include <malloc.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "RedfishService.h"

namespace {

// HOST:PORT with a loopback HOST (127.0.0.0/8, [::1] or localhost) and a
// port 0-65535 (0: the kernel picks one). False, with Why, otherwise.
bool ParseListen(const std::string &Text, std::string *Host, int *Port, std::string *Why) {
  const size_t Colon = Text.rfind(':');
  if (Colon == std::string::npos || Colon == 0) {
    *Why = "--listen " + Text + ": expected HOST:PORT";
    return false;
  }
  std::string Name = Text.substr(0, Colon);
  const std::string Digits = Text.substr(Colon + 1);
  if (Digits.empty() || Digits.size() > 5 || Digits.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(Digits) > 65535) {
    *Why = "--listen " + Text + ": the port must be a number 0-65535";
    return false;
  }
  *Port = int(std::stoul(Digits));
  if (Name == "localhost") Name = "127.0.0.1";
  if (Name.size() > 2 && Name.front() == '[' && Name.back() == ']') Name = Name.substr(1, Name.size() - 2);
  in_addr V4{};
  in6_addr V6{};
  if (inet_pton(AF_INET, Name.c_str(), &V4) == 1 && (ntohl(V4.s_addr) >> 24) == 127) {
    *Host = Name;
    return true;
  }
  if (inet_pton(AF_INET6, Name.c_str(), &V6) == 1 && IN6_IS_ADDR_LOOPBACK(&V6)) {
    *Host = Name;
    return true;
  }
  *Why = "--listen " + Text + ": only a loopback address (127.0.0.1, [::1], localhost) is served; the service has no "
         "authentication or TLS of its own";
  return false;
}

void Send(httplib::Response &Res, const redfish::Reply &R) {
  Res.status = R.Status;
  Res.set_header("OData-Version", "4.0");
  Res.set_header("Cache-Control", "no-cache");
  if (R.Status == 405) Res.set_header("Allow", "GET, HEAD");
  Res.set_content(R.Body, "application/json; charset=utf-8");
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App App{"Serve the BMC receiver's event log and SEL log as a read-only Redfish service on loopback"};
  std::string Listen;
  redfish::ServiceOptions Options;
  App.add_option("--listen", Listen, "HOST:PORT to serve on; a loopback address only")->required();
  App.add_option("--log", Options.LogPath, "The receiver's event log (JSON lines; rotated PATH.1 ... PATH.N)")
      ->required();
  App.add_option("--sel-log", Options.SelLogPath, "The receiver's SEL log (JSON lines; same rotation)");
  App.add_option("--registry-dir", Options.RegistryDir, "Directory of message registries to publish (every *.json)");
  App.add_option("--page-size", Options.PageSize, "Most entries in one reply (default 1000)")
      ->check(CLI::Range(size_t(1), size_t(100000)));
  App.add_option("--system-uuid", Options.SystemUuid, "The managed server's UUID, shown in its ComputerSystem");
  App.add_option("--system-serial", Options.SystemSerial, "The managed server's serial number");
  // The receiver's system=, controller= and storage=, with its defaults: the
  // entries' links point there.
  const auto Path = [](const std::string &V) {
    return !V.empty() && V[0] == '/' && V.find_first_of("?#\"\\ ") == std::string::npos
               ? std::string()
               : "a URI path starting with / (no blank, quote, backslash, ? or #)";
  };
  App.add_option("--system", Options.System, "The System the entries name (default /redfish/v1/Systems/system)")
      ->check(Path);
  App.add_option("--controller", Options.Controller, "The slot reports' controller, 0-255 (default 0)")
      ->check(CLI::Range(0u, 255u));
  App.add_option("--storage", Options.Storage, "Its Storage resource (default <system>/Storage/<controller>)")
      ->check(Path);
  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError &Error) {
    const int Code = App.exit(Error);
    return Code == 0 ? 0 : 2;
  }
  std::string Host, Why;
  int Port = 0;
  if (!ParseListen(Listen, &Host, &Port, &Why)) {
    std::cerr << "corvane-redfish: " << Why << "\n";
    return 2;
  }
  std::unique_ptr<redfish::RedfishService> Service;
  try {
    Service = std::make_unique<redfish::RedfishService>(Options, std::cerr);
  } catch (const std::exception &Error) {
    std::cerr << "corvane-redfish: " << Error.what() << "\n";
    return 2;
  }

  // One malloc arena for every worker: glibc's arena per thread kept each
  // worker's freed reply buffers, 28 MiB resident against 12 MiB with one
  // arena after serving a full log, and a BMC's memory is small.
  mallopt(M_ARENA_MAX, 1);

  // SIGTERM and SIGINT are taken by a thread of their own, which stops the
  // server; the workers never see them.
  sigset_t Stop;
  sigemptyset(&Stop);
  sigaddset(&Stop, SIGTERM);
  sigaddset(&Stop, SIGINT);
  sigaddset(&Stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &Stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  httplib::Server Server;
  Server.Get(".*", [&](const httplib::Request &Req, httplib::Response &Res) {
    Send(Res, Service->Get(Req.path, Req.params));
  });
  auto Refuse = [](const httplib::Request &Req, httplib::Response &Res) {
    Send(Res, redfish::RedfishService::MethodNotAllowed(Req.method, Req.path));
  };
  Server.Post(".*", Refuse);
  Server.Put(".*", Refuse);
  Server.Patch(".*", Refuse);
  Server.Delete(".*", Refuse);
  Server.Options(".*", Refuse);
  // The library's own refusals (a request it cannot read, a body without
  // its length) carry a Redfish error body too.
  Server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request &Req, httplib::Response &Res) {
    if (!Res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    const int Status = Res.status;
    if (Req.method != "GET" && Req.method != "HEAD") {
      Send(Res, redfish::RedfishService::MethodNotAllowed(Req.method, Req.path));
    } else {
      Send(Res, redfish::RedfishService::BadRequest(Req.path));
      Res.status = Status;
    }
    return httplib::Server::HandlerResponse::Handled;
  }));

  const bool Bound = Port == 0 ? (Port = Server.bind_to_any_port(Host.c_str())) > 0 : Server.bind_to_port(Host.c_str(), Port);
  if (!Bound) {
    std::cerr << "corvane-redfish: cannot listen on " << Listen << " (in use, or not an address of this machine)\n";
    return 1;
  }
  // One line on stdout once clients may connect (tests and set-up scripts wait for it).
  const std::string Shown = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
  std::cout << "corvane-redfish: serving http://" << Shown << ":" << Port << "/redfish/v1" << std::endl;

  int Signal = 0;
  std::thread Waiter([&] {
    sigwait(&Stop, &Signal);
    Server.stop();
  });
  const bool Served = Server.listen_after_bind();
  if (Signal == 0) {
    // The server ended by itself: wake the waiter so it can be joined.
    pthread_kill(Waiter.native_handle(), SIGTERM);
  }
  Waiter.join();
  if (!Served && Signal == 0) {
    std::cerr << "corvane-redfish: the server stopped serving\n";
    return 1;
  }
  return 0;
}
