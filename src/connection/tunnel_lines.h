// The tunnel lines checked before any launch: each line of the two lists that the command line
// would pass to plink as a forward must read "[listen-IP:]listen-port:host:port" (IPv6
// addresses in brackets) with ports from 1 to 65535, and its listen port must be free of the
// other forwards of its side: another line of its list, the SOCKS port, the probes' ports.
// plink itself accepts almost any line with two colons and finds out only after the login,
// when the forward fails; a line refused here never reaches it.
#pragma once
#include <string>
#include <vector>

#include "platform/controls.h"
#include "settings/message_table.h"

namespace qm::connection {

enum class TunnelList { Local, Remote };

struct TunnelLineProblem {
  TunnelList list = TunnelList::Local;
  int number = 0;      // from 1, every line of the list counted, as its counter counts them
  std::string text;    // the line as it stands in the list
  std::string reason;  // what is wrong with it, in the table's words
};

struct TunnelCheckInputs {
  std::vector<std::string> local, remote;
  bool socks = false;
  std::string socks_port;
  bool echo_ping = false, loop_ping = false;
  std::string ping_port;
};

// The lists and the forwards beside them, as the window holds them now.
TunnelCheckInputs TunnelInputsFromControls(platform::Controls& controls);

// Every bad line, the local list's first, each list in its order. Lines the command line
// skips (empty, blank, "#" in the first column) are never bad.
std::vector<TunnelLineProblem> CheckTunnelLines(const TunnelCheckInputs& in,
                                                const settings::MessageTable& m);

// "Local tunnel line 2 "hello world": it is not of the form ..."
std::string TunnelProblemText(const TunnelLineProblem& p, const settings::MessageTable& m);

// The parts of a forward's spec between its colons; a colon inside brackets belongs to its
// address.
std::vector<std::string> ForwardFields(const std::string& spec);

// Whether a line plink printed (with or without the "plink.exe: " the log puts in front) is
// its refusal of the command line it was given: an unknown option, an option without its
// argument, a forward or a host key in a form it cannot read. Another attempt with the same
// arguments is refused the same way.
bool RefusesItsArguments(const std::string& client_line);

}  // namespace qm::connection
