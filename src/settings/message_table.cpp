/*
 * Keeps the program's built-in English messages by number and fills the placeholders in them.
 * SetBuiltIn copies the texts into entries_, first a positional list, then the numbered rows of
 * kAdded; BuiltIn does this once for a constant table that its callers share. Language files later
 * overwrite single entries through Set, and a number they leave out keeps the text it had. Format
 * takes an entry from the table at hand and passes it to FormatText, which works on any string.
 * InUse answers from the number lists alone and does not look at entries_.
 */
#include "settings/message_table.h"

namespace qm::settings {

namespace {
// One row of kAdded: a message number with its text. The number is written out, so the rows need
// no order and may leave gaps; 199 stands after 212, for example. A number should have one row
// with a text, because SetBuiltIn copies from top to bottom and a second row would silently
// replace the first. Call sites and language files name messages by these numbers, so a new
// message takes an unused number and an existing one keeps its own.
struct Added {
  // Used as an index into entries_ without a range check, so it must lie from 0 to kSize - 1; the
  // test in Set does not cover these rows. The numbers 0 to 56 and 61 get their texts inside
  // SetBuiltIn, and a row with a text for one of them would win, because the rows are copied last.
  int n;
  // Null marks a row that fills no entry, and both loops over kAdded skip it. Otherwise it is a
  // string literal, which lives as long as the program. Callers pass values by position, so a
  // reworded text may move or repeat a placeholder but must keep its meaning: in 451, %1 is the
  // directory and %2 the reason. The line breaks in the long help texts are CR LF, the same pair
  // that a language file's "|" is read as.
  const char* text;
};
// The entries after the original table, by number (see the header for the subjects).
const Added kAdded[] = {
    {0, nullptr},  // keeps the table valid while a subject has no entry yet
    // What the session learns from plink.
    {62, "The server %1 accepted the connection but did not complete an SSH login within %2 s"},
    {63, "The server %1 did not answer within %2 s"},
    {64, "The server refused the password; it is not sent again"},
    {65, "The pass phrase of the private key is wrong; it is not sent again"},
    {66, "The server refused the password. Enter the password for %1"},
    {67, "The pass phrase was wrong. Enter the pass phrase for %1"},
    {68, "Question from the server"},
    {69,
     "The server asked \"%1\", which only you can answer: the tunnel is not started again "
     "on its own; connect again to answer it"},
    {70, "Local port %1 is already in use by %2 (pid %3): the tunnel was not started"},
    {71,
     "Local port %1 is already in use by another user's program: the tunnel was not "
     "started"},
    {72, "The local forward %1 could not listen: %2"},
    {73, "The server refused the remote forward from %1: the port is in use on the server"},
    {74,
     "The server may still hold the port for its session from an earlier outage; setting "
     "ClientAliveInterval (for example 30) in the server's sshd_config ends such sessions. "
     "Trying again in %1 s"},
    {75, "%1 of %2 forwards up"},
    {76,
     "The server may still hold loopback port %1 for the session that stopped answering; "
     "probing through port %2 instead"},
    {77,
     "The server refused the stored password and there is no terminal to ask for another: "
     "store the right one with \"%1\""},
    {78,
     "The stored pass phrase of the private key is wrong and there is no terminal to ask "
     "for another: store the right one with \"%1\""},
    {79,
     "The server asks \"%1\" and there is no terminal to answer it: start %2 in a "
     "terminal to answer it"},
    // Failures in the user's words, retries, notifications.
    {100, "reconnecting in %1 s (attempt %2 of %3)"},
    {101, "reconnecting in %1 s"},
    {102, "Reconnect now"},
    {103,
     "The name %1 cannot be found: check the server's name in Settings, or the network's name "
     "service"},
    {104, "Nothing answers on %1: is the SSH server running there, and is the port right?"},
    {105,
     "%1 cannot be reached (no route, or the connection timed out): check the network, a VPN or a "
     "firewall"},
    {106,
     "The server %1 closed the connection during the login: it may refuse this client after too "
     "many failed logins (a ban, fail2ban) or too many logins at once (MaxStartups)"},
    {107, "The server refused the password for %1: enter the right one in Settings"},
    {108, "The pass phrase of the private key is wrong: enter the right one in Settings"},
    {109,
     "The server %1 refused the private key: add its public key to the server's authorized_keys, "
     "or choose another key"},
    {110,
     "The host key of %1 has changed and was not accepted: ask the server's administrator whether "
     "the change is expected before you accept it"},
    {111,
     "A local port of a forward is in use here (%1): end that program or choose another port in "
     "Tunnels"},
    {112,
     "The server holds the port of the remote forward %1: set ClientAliveInterval in the server's "
     "sshd_config, or choose another port in Tunnels"},
    {113,
     "%1 accepted the connection but did not complete an SSH login: is it an SSH server, and is "
     "the port right?"},
    {114, "%1 did not answer: check the network, a VPN or a firewall"},
    {115,
     "plink refused its arguments (%1): correct the tunnel line or the optional arguments in "
     "Settings"},
    {116, "The connection to %1 was lost"},
    {117, "The tunnel to %1 stopped carrying traffic (its probes were lost)"},
    {118, "The tunnel to %1 is back"},
    {119, "Gave up after %1 attempts: %2"},
    {120, "The tunnel to %1 is down: %2"},
    {121, "The connection to %1 ended"},
    {122, "Quillmarsh - Tunnel back"},
    {123, "Connect again once it is fixed"},
    // Tunnel lines checked before a launch: the line, then what is wrong with it.
    {130, "Local tunnel line %1 \"%2\": %3"},
    {131, "Remote tunnel line %1 \"%2\": %3"},
    {132, "it is not of the form [listen-IP:]listen-port:host:port (an IPv6 address in brackets)"},
    {133, "%1 is not a port number from 1 to 65535"},
    {134, "the listen port %1 is used by line %2 already"},
    {135, "the listen port %1 is the SOCKS port"},
    {136, "the listen port %1 is the ping port, which the probes use"},
    {137, "the listen port %1 is the loopback responder's (the ping port + 1)"},
    {138, "%1; the session was not started: correct the line on the Tunnels tab"},
    {139, "The settings were saved. Correct these tunnel lines before you connect:"},
    {140, "%1; the session was not started: correct the line in %2"},
    // The numeric fields.
    {141, "%1 is too large: the largest value is %2"},
    // The password's move into the keyring.
    {142, "The password stays in the settings file: %1."},
    {143, "the keyring is not available"},
    {144, "the keyring did not take it (%1)"},
    {145, "the keyring cannot be used (%1)"},
    {146, "unable to write to %1"},
    {147, "(kept in the keyring)"},
    // The window: About, the Settings tab's hints, the readme.
    {160, "%1 (64 bit build)"},
    {161, "Click here to visit %1"},
    {162, "Visit the homepage of Quillmarsh"},
    {163, "In the desktop keyring (Secret Service) instead of the settings file"},
    {164, "Unable to load %1"},
    // Buttons of the message boxes (OK and Cancel are entries 6 and 7).
    {165, "&Yes"},
    {166, "&No"},
    // Profiles: a new one, one imported from OpenSSH's configuration.
    {167,
     "The profile name \"%1\" would name a file outside the program directory; use a name "
     "without \"/\" that is not \".\" or \"..\"."},
    {168, "Import from SSH config"},
    {169, "~/.ssh/config names no host to import (a Host line without patterns)."},
    {170, "Host to import (%1):"},
    {171, "quillmarsh-import could not be started."},
    // Suspend and resume, the log file, the settings files.
    {172, "Entering hibernate/standby"},
    {173, "Returned from hibernate/standby "},
    {174, "Suspend and resume are not followed: no system bus"},
    {175, "Suspend and resume are not followed: %1"},
    {176, "Unable to write to log file %1"},
    {177, "Unable to write to %1"},
    // Where the password is kept: the settings file or the desktop keyring.
    {180,
     "The password cannot be stored in the settings file: it is longer than 227 characters, "
     "contains characters from U+0300 on or is not valid UTF-8; the previously stored "
     "password was kept."},
    {181,
     "The password could not be kept in the keyring (%1); the previously kept password was "
     "left as it was."},
    {187, "The password is kept in the keyring now, no longer in the settings file."},
    {188, "The password stays in the keyring: %1."},
    {189, "the keyring did not give it (%1)"},
    {190,
     "the settings file cannot hold it (longer than 227 characters, characters from U+0300 "
     "on, or not valid UTF-8)"},
    {191, "The password is kept in the settings file now, no longer in the keyring."},
    {192, "The keyring still holds a copy: %1."},
    // quillmarsh-passwd.
    {193, "the keyring did not take the password: %1"},
    {194, "Password for %1: "},
    {195,
     "this password cannot be stored (longer than %1 characters, characters from U+0300 on, "
     "or not valid UTF-8)"},
    // The program without a window: why it stopped or would not start.
    {200,
     "The password is kept in the keyring, which did not give it (%1), and there is no "
     "terminal to ask for it: unlock the keyring (log in to the desktop) or start its "
     "service, then start %2 again"},
    {201,
     "The pass phrase is kept in the keyring, which did not give it (%1), and there is no "
     "terminal to ask for it: unlock the keyring (log in to the desktop) or start its "
     "service, then start %2 again"},
    {202,
     "No pass phrase is stored for this profile's key and there is no terminal to ask for "
     "one: store it with \"%1\""},
    {203,
     "No password is stored for this profile and there is no terminal to ask for one: store "
     "it with \"%1\""},
    {204,
     "A key without a pass phrase must be allowed once and there is no terminal to ask: set "
     "UseBlankPhrase=1 in the profile's settings file, or answer once in a terminal (%1)"},
    {205,
     "The server's host key has changed since it was accepted and there is no terminal to "
     "confirm the new one: ask the server's administrator whether the change is expected, "
     "then connect once in a terminal (%1) to accept the new key"},
    {206,
     "The server's host key is not known and there is no terminal to confirm it: connect "
     "once in a terminal (%1) to accept the key"},
    {207,
     "the profile name \"%1\" would name a file outside the program directory; use a name "
     "without \"/\" that is not \".\" or \"..\""},
    {208, "Quillmarsh is already running for the profile \"%1\""},
    {209, "warning: %1"},
    {210, "suspend and resume are not followed (%1)"},
    {211, "one profile name at most, not %1"},
    {212, "unknown option \"%1\" (profile names do not start with \"-\")"},
    {199, "Another Quillmarsh is running for this profile"},
    {213, "cannot reach the system bus: %1"},
    {214, "cannot listen for logind's sleep signal: %1"},
    // quillmarsh-import: what it did, what it left out.
    {215, "Imported %1 into profile %2 (%3):"},
    {216, "Left out:"},
    {217, "the profile %1 exists (%2); give --force to replace it"},
    {218, "\"%1\" is no host name"},
    {219, "the profile name \"%1\" would name a file outside the program directory"},
    {220,
     "known_hosts: no key for %1: the first connection asks (run it once in the tray "
     "program or quillmarsh-headless at a terminal)"},
    {221,
     "known_hosts: no key for the jump host %1: the session through it is refused until "
     "one is known"},
    {222, "IdentityFile %1: puttygen cannot read it (%2)"},
    {223, "IdentityFile %1: not converted (%2)"},
    {224, "ProxyJump %1: cannot be resolved (%2)"},
    {225, "Pass phrase for %1: "},
    // The client's command line and what keeps a session from starting.
    {230, "The program directory %1 can be changed by other users (%2)"},
    {231,
     "The client %1 can be changed by other users (%2): its plink is not launched; plink is "
     "taken from PATH"},
    {232,
     "The program directory %1 can be changed by other users (%2): its plink is not "
     "launched; plink is taken from PATH"},
    {233,
     "The optional arguments hold %1, which would show the password to every user of this "
     "computer: remove it and put the password in the \"%2\" field; the session was not "
     "started."},
    {234, "The jump host (ProxyJump) \"%1\" is no host name or address"},
    {235, "The jump host (ProxyJump) \"%1\" has no port number after its colon"},
    {236, "The executable \"%1\" cannot be named in a proxy command"},
    {237, "The key file \"%1\" cannot be named in a proxy command"},
    {238, "The jump host's key (JumpHostKey) \"%1\" is no fingerprint"},
    {239, "The jump host (ProxyJump) \"%1\" has a user name that cannot be passed"},
    {240,
     "The key file %1 is a private key in %2 format, which plink cannot use: convert it with "
     "\"quillmarsh-import HOST\" or \"puttygen KEYFILE -O private -o %1\" (a PuTTY .ppk "
     "key); the session was not started."},
    {241, "PEM (OpenSSH's older)"},
    {242, "The ping port (PINGPort) \"%1\" is not a port number"},
    {243, "The ping port (PINGPort) 65535 leaves no port for the loopback responder"},
    {244, "%1 holds a NUL character, which no argument can carry"},
    {245, "The executable (Executable)"},
    {246, "The server (Host)"},
    {247, "The optional arguments (ExecArguments)"},
    {248, "The port (Port)"},
    {249, "The user name (Username)"},
    {250, "The SOCKS port (SOCKSPort)"},
    {251, "The key file (FullPathKeyfile)"},
    {252, "The host key (HostKey)"},
    {253, "The jump host (ProxyJump)"},
    {254, "A local tunnel line (LocalTunnels)"},
    {255, "The echo port (EchoPort)"},
    {256, "The ping port (PINGPort)"},
    {257, "A remote tunnel line (RemoteTunnels)"},
    {258, "The password could not be taken from the keyring: %1."},
    {259, "The password could not be kept in the keyring: %1."},
    {260, "%1; the session was not started."},
    // Questions the profile cannot answer, the network's return, the host-key question.
    {261,
     "The server asks for a password, which this profile does not hold (it holds the pass "
     "phrase of its private key); the pass phrase was not sent and the session was ended"},
    {262,
     "The server asks for a password, but the SSH agent holds no key this server accepts "
     "(\"Log in with SSH agent\" is ticked and no password is stored); nothing was sent and "
     "the session was ended"},
    {263,
     "The client asks for the pass phrase of the private key, which this profile does not "
     "hold and the SSH agent does not offer (\"Log in with SSH agent\" is ticked); nothing "
     "was sent and the session was ended"},
    {264,
     "The client asks for the pass phrase of a private key, which this profile does not hold "
     "(\"Use Private Key\" is not ticked); the password was not sent and the session was "
     "ended"},
    {265, "The network is back: reconnecting now"},
    {266,
     "plink does not know the server's host key yet and asks whether to trust it. plink's "
     "own words:"},
    {267,
     "The server's host key is not the one accepted before: this may be an attack. Answer "
     "Yes only when the server's administrator confirms the change. plink's own words:"},
    // The probes through the tunnel and the link's figures.
    {268, "Could not connect to 127.0.0.1:%1: %2"},
    {269, "no answer within a second"},
    {270, "Ping thread error: %1"},
    {271, "Connection closed by the far end"},
    {272, "The answer's time field is not a number"},
    {273, "The answer is longer than a probe line"},
    {274, "The loopback responder cannot listen on 127.0.0.1:%1 (%2)"},
    {275, "Ping timeout.  Counter: %1"},
    {276, " (lost: %1)"},
    {277, "Ignored %1 line(s) on the probe's ports that answer no probe"},
    {278,
     "Ignored %1 line(s) on the probe's ports that answer no probe and refused %2 "
     "connection(s) to the loopback responder from other users"},
    {279, "Refused %1 connection(s) to the loopback responder from other users"},
    {280, "%1; more are not logged until they stop"},
    {281, "Link: %1; %2"},
    {282, "loss %1/%2"},
    {283, "up %1"},
    {284, "rebuilt %1x"},
    {285, "last round trip %1 ms"},
    {286, "last round trip none"},
    {287, "down"},
    // Several profiles in one program: the tray's words for each kept profile.
    {330, "%1: connected, %2 ms"},
    {331, "%1: connected"},
    {332, "%1: reconnecting in %2 s"},
    {333, "%1: connecting"},
    {334, "%1: disconnected"},
    {335, "%1: needs its password"},
    {336, "%1: needs its pass phrase"},
    {337, "%1: needs an answer"},
    {338, "%1: needs its host key confirmed"},
    {339, "%1: stopped, needs you"},
    {340, "Show window"},
    {341, "Close this profile"},
    {342, "Connect all"},
    {343, "Disconnect all"},
    {344, "%1 (profile %2)"},
    // What quillmarsh-import leaves out, and why: a reason follows "keyword value: "; 421,
    // 422, 425 and 426 are whole lines.
    {400, "the proxy command is not translated; use ProxyJump"},
    {401,
     "agent forwarding is not switched on by an import; add -A to the optional arguments if "
     "the server should use your agent"},
    {402, "a tunnel session forwards no X11"},
    {403, "a tunnel session runs no command (-N)"},
    {404, "plink runs no local command"},
    {405, "plink's connection sharing is its own"},
    {406, "plink 0.78 takes a certificate only inside its own key file"},
    {407, "the link monitor's probes watch the tunnel instead"},
    {408, "plink reports a failed forward and keeps the session"},
    {409, "put the listen address into each tunnel line instead"},
    {410, "plink's -4/-6 can go into the optional arguments"},
    {411, "the agent is the one of SSH_AUTH_SOCK"},
    {412, "plink forwards no tun devices"},
    {413, "the known host key is pinned instead (HostKey)"},
    {414, "a tunnel session needs no terminal"},
    {415, "plink has no connect time-out"},
    {416, "plink reads no PKCS#11 tokens"},
    {417, "plink 0.78 uses no FIDO keys"},
    {418, "a remote SOCKS forward, which plink 0.78 does not offer"},
    {419, "a Unix socket, which plink does not forward"},
    {420, "not a port forward a tunnel line can hold"},
    {421, "DynamicForward's address %1: plink's SOCKS port listens on this computer only"},
    {422, "ProxyJump %1: more than one jump host; the profile goes through none"},
    {423, "a profile has one SOCKS port"},
    {424, "not a port"},
    {425, "known_hosts: a revoked key for %1 in %2"},
    {426,
     "known_hosts: a certificate authority for %1 in %2: plink takes no CA keys from "
     "known_hosts"},
    // quillmarsh-import: the outside tools, and what it carried over.
    {427, "ssh -G %1 failed: %2"},
    {428, "ssh -G %1 could not be started"},
    {429, "puttygen could not be started (apt-get install putty-tools)"},
    {430, "%1 -> local tunnel %2"},
    {431, "%1 -> remote tunnel %2"},
    {432, "known host key -> HostKey=%1"},
    {433, "IdentityFile %1 -> %2 (encrypted with the same pass phrase), UseKeyfile=1"},
    {434, "SSH_AUTH_SOCK is set -> UseAgent=1"},
    {435, "unknown option \"%1\""},
    // The programs' --help texts.
    {440,
     "Usage: quillmarsh [PROFILE]\r\n"
     "Keeps the SSH tunnels of a profile open through plink, from the tray.\r\n"
     "\r\n"
     "  PROFILE      the profile to use (its settings are PROFILE-quillmarsh.ini in the\r\n"
     "               program directory); without it the default profile (quillmarsh.ini)\r\n"
     "  --help       show this text and exit\r\n"
     "  --version    show the version and exit\r\n"
     "\r\n"
     "One tray program runs per desktop session: a second start hands its profile to the\r\n"
     "running program, which keeps it beside the others, and exits. SIGTERM, SIGINT and\r\n"
     "SIGHUP stop the session and end the program.\r\n"
     "\r\n"
     "The program directory is $QUILLMARSH_HOME when set, else the program's own directory when\r\n"
     "it may be written and the program is not installed, else $XDG_CONFIG_HOME/quillmarsh\r\n"
     "(~/.config/quillmarsh)."},
    {441,
     "Usage: quillmarsh-headless [PROFILE]\r\n"
     "       quillmarsh-headless --help\r\n"
     "       quillmarsh-headless --version\r\n"
     "\r\n"
     "Keeps the SSH tunnel of PROFILE (the default profile when none is named) open with\r\n"
     "plink, without a window: every status line goes to standard output. Ends the session\r\n"
     "and exits 0 on SIGTERM, SIGINT or SIGHUP; exits when the session ends on its own\r\n"
     "(0 after a clean end of the client, 1 after a failure, 78 when a password, pass phrase\r\n"
     "or host key needs an answer and there is no terminal to ask, or a tunnel line is bad).\r\n"
     "Exits 3 when another Quillmarsh program runs for PROFILE.\r\n"
     "\r\n"
     "Settings live in the program directory: quillmarsh.ini, PROFILE-quillmarsh.ini. That is\r\n"
     "$QUILLMARSH_HOME when set, else the program's own directory when it may be written and\r\n"
     "the program is not installed, else $XDG_CONFIG_HOME/quillmarsh (~/.config/quillmarsh).\r\n"
     "Store a profile's password with: quillmarsh-passwd [PROFILE], or in the desktop keyring\r\n"
     "with: quillmarsh-passwd --keyring [PROFILE] (then exits 78 when the keyring is locked or\r\n"
     "missing)."},
    {442,
     "Usage: quillmarsh-passwd [--keyring] [PROFILE]\r\n"
     "       quillmarsh-passwd --help\r\n"
     "       quillmarsh-passwd --version\r\n"
     "\r\n"
     "Reads a password (or a key's pass phrase) from standard input, without echo at a\r\n"
     "terminal, and stores it scrambled in the settings file of PROFILE (the default profile\r\n"
     "when none is named), for quillmarsh-headless and the tray program. An empty line removes\r\n"
     "the stored password.\r\n"
     "\r\n"
     "  --keyring  store it in the desktop keyring (the Secret Service: GNOME Keyring, KWallet,\r\n"
     "             KeePassXC) instead, with the attributes application=quillmarsh and\r\n"
     "             profile=PROFILE, and set PasswordStore=keyring in the settings file, which\r\n"
     "             then holds no password. Without --keyring the settings file holds the "
     "password\r\n"
     "             again and PasswordStore=file."},
    {443,
     "Usage: quillmarsh-import [--force] [--config FILE] HOST [PROFILE]\r\n"
     "       quillmarsh-import --help\r\n"
     "       quillmarsh-import --version\r\n"
     "\r\n"
     "Makes profile PROFILE (default: HOST in small letters) from OpenSSH's settings for HOST\r\n"
     "(ssh -G HOST; --config FILE reads FILE instead of ~/.ssh/config): server, port, user,\r\n"
     "forwards, SOCKS port, compression, the jump host (ProxyJump), the server's key from\r\n"
     "known_hosts, and the first IdentityFile that exists, converted to a PuTTY key. A key\r\n"
     "with a pass phrase asks for it once (at the terminal, or one line of standard input);\r\n"
     "the converted key stays encrypted with it. --force replaces an existing profile."},
    // The terminal's questions (quillmarsh-headless): the answers offered, and the letters
    // that give them ("y" and "n" are taken in every language).
    {445, "[y]es / [n]o: "},
    {446, "[y]es / [n]o / [c]ancel: "},
    {447, "y"},
    {448, "n"},
    // The program directory.
    {450, "no home directory to keep the settings in; set QUILLMARSH_HOME"},
    {451,
     "the settings directory %1 is not usable (%2); set QUILLMARSH_HOME to a directory you "
     "may write to"},
    {452, "%1 is not a directory"},
    {453, "cannot create the directory %1: %2"},
    {454, "owned by %1"},
    {455, "writable by everyone"},
    {456, "writable by the group %1"},
    {457,
     "the program directory %1 can be changed by other users (%2): they could replace its "
     "settings and programs; make it writable by its owner alone (chmod go-w)"},
};
}  // namespace

// Writes the built-in texts and leaves the other entries as they were, 57 to 60 among them. On a
// table that has already taken a language file it therefore puts English back for 0 to 56, 61 and
// the rows of kAdded, while a text that Set stored under another number survives. Where two steps
// write the same number, the later one wins.
void MessageTable::SetBuiltIn() {
  // The position in the list is the message number; the comments at the line ends only echo it. A
  // line inserted or removed in the middle would renumber everything below it: ComboBox1Change
  // takes a button caption from entry 18 and RefreshBuiltCaptions takes the menu item's from 33 or
  // 34, so they would show a neighbour's text. The blank at the end of 9, 12, 45 and 46 is part of
  // the text. LoadLanguage does not trim values, so a translation has to bring its own blank.
  static const char* const kBuiltIn[] = {
      "Error",                                                                           // 0
      "Sending passphrase",                                                              // 1
      "Sending password",                                                                // 2
      "Yes, store key in registry",                                                      // 3
      "Accept key but do not store key in registry",                                     // 4
      "User canceled connection",                                                        // 5
      "OK",                                                                              // 6
      "Cancel",                                                                          // 7
      "Passphrase Needed",                                                               // 8
      "Enter passphrase for ",                                                           // 9
      "Allow Blank Passphrase?",                                                         // 10
      "Password Needed",                                                                 // 11
      "Enter password for ",                                                             // 12
      "Using executable",                                                                // 13
      "Using arguments",                                                                 // 14
      "Using keyfile",                                                                   // 15
      "Launching",                                                                       // 16
      "Using blank pass phrase",                                                         // 17
      "Disco&nnect",                                                                     // 18
      "Launching executable",                                                            // 19
      "Connecting to",                                                                   // 20
      "Connected to",                                                                    // 21
      "Connection is stable",                                                            // 22
      "FATAL ERROR: Error launching executable",                                         // 23
      "Disconnected",                                                                    // 24
      "Reconnecting in",                                                                 // 25
      "second(s)",                                                                       // 26
      "attempt",                                                                         // 27
      "of",                                                                              // 28
      "FATAL ERROR: SSH connection was terminated unexpectedly",                         // 29
      "Disconnected",                                                                    // 30
      "Done",                                                                            // 31
      "Co&nnect",                                                                        // 32
      "Show",                                                                            // 33
      "Hide",                                                                            // 34
      "Click to visit Authors Website",                                                  // 35
      "About Quillmarsh",                                                                // 36
      "Switched to profile",                                                             // 37
      "Profile",                                                                         // 38
      "Local",                                                                           // 39
      "Remote",                                                                          // 40
      "Connect",                                                                         // 41
      "Manually terminated",                                                             // 42
      "Passphrase",                                                                      // 43
      "Password",                                                                        // 44
      "Value can not be blank and must be between 1 and ",                               // 45
      "Resetting to default of ",                                                        // 46
      "Create Profile",                                                                  // 47
      "Name for Profile",                                                                // 48
      "Hostname, IP Address or Saved Putty Session Name",                                // 49
      "Max length 100 characters",                                                       // 50
      "Slow Poll Rate to once a second (Note: makes application GUI less responsive!)",  // 51
      "In Seconds",                                                                      // 52
      "File must be named keyfile.ppk",                                                  // 53
      "Show all plink.exe messages",                                                     // 54
      "Strip Port Connection Messages from Status Window",                               // 55
      "Close Quillmarsh?",                                                               // 56
  };
  // Stops the build when the list gains or loses a text, since the loop below has its bound
  // written by hand. With fewer texts the loop would read past the end of the list, and with more
  // the last ones would not be copied. It also catches a forgotten comma: the compiler joins two
  // neighbouring literals into one, which would leave 56.
  static_assert(sizeof(kBuiltIn) / sizeof(kBuiltIn[0]) == 57);
  // The bound is inclusive: 57 texts have the indexes 0 to 56. Each assignment copies the
  // characters into the table, so a later Set changes that table alone and the literals stay
  // intact for the next SetBuiltIn.
  for (int i = 0; i <= 56; ++i) entries_[static_cast<size_t>(i)] = kBuiltIn[i];
  // Stands apart because the positional list ends at 56. To carry 61 in that list, 57 to 60 would
  // need filler texts, and these would overwrite whatever those entries hold.
  entries_[61] = "Missed too many pings, restarting";
  // The test for a text is needed: the row for number 0 has none, assigning a null pointer to a
  // string is undefined behaviour, and entry 0 has to keep "Error" from the list above. Texts are
  // stored with their placeholders, so entry 282 holds "loss %1/%2" as it stands until Format
  // fills a copy.
  for (const Added& a : kAdded)
    if (a.text) entries_[static_cast<size_t>(a.n)] = a.text;
}

// Hands out one table for the built-in texts, made at the first call and kept until the static
// objects are destroyed at exit, so callers may hold on to the reference. It is const, which keeps
// Set and with it language files away from it. A program that loads a language needs a table of
// its own.
const MessageTable& MessageTable::BuiltIn() {
  // C++ runs the initialiser of a local static exactly once, even when several threads make the
  // first call together; the others wait until the table is complete. The lambda is what lets a
  // const table be filled by a call: SetBuiltIn changes its object, so it runs on the changeable
  // local `t`, and the finished result initialises `table`.
  static const MessageTable table = [] {
    MessageTable t;
    t.SetBuiltIn();
    return t;
  }();
  return table;
}

// Tells whether a number belongs to the original range or to a row of kAdded that has a text. It
// reads no entry, so the answer is the same before and after SetBuiltIn or Set, and an entry whose
// text is empty still counts. Set does not ask it: a number inside the table can be stored even
// when this returns false.
bool MessageTable::InUse(int n) {
  // The original range counts as a whole, whether or not SetBuiltIn has a text for each number in
  // it. The lower bound is needed because n is signed: -1 is below kOriginalSize too and would
  // otherwise pass.
  if (n >= 0 && n < kOriginalSize) return true;
  // A search from the first row to the last, because the rows are not sorted throughout: with 199
  // placed after 212, a binary search could miss it. The test for a text keeps a placeholder row
  // from counting as an entry, as in SetBuiltIn.
  for (const Added& a : kAdded)
    if (a.text && a.n == n) return true;
  // Reached for a negative number, and for one past the original range that no row with a text
  // carries. The scan above finds 199, for example, but no 198.
  return false;
}

// The text comes from this table, so a language applied through Set decides the wording, while the
// caller's order of values decides what %1, %2 and so on stand for. Values are strings, so a
// number has to be turned into text first. Calls can be nested: ResolveAppDir passes the result of
// Format(452, ...) or Format(453, ...) as the second value of Format(451, ...).
std::string MessageTable::Format(int n, std::initializer_list<std::string> values) const {
  // Passing `values` on copies no strings, since an initializer_list only refers to the caller's
  // elements. These live until the end of the calling expression, and FormatText has copied what
  // it needs by the time it returns.
  return FormatText((*this)[n], values);
}

// Replaces %1 to %9 by the values, counted from 1, and %% by one percent sign, in a single pass
// from left to right. What is put in is not read again, so a value that itself contains "%2", such
// as a path, comes out as it stands. Placeholders may come in any order and more than once, as %1
// does in entry 240. One without a value stays in the text, and a value without a placeholder is
// dropped; neither is reported. "loss %1/%2" with 3 and 50 gives "loss 3/50".
std::string MessageTable::FormatText(const std::string& text,
                                     std::initializer_list<std::string> values) {
  std::string out;
  // An estimate that saves reallocations, not a limit: the string grows on its own when the values
  // add more than 16 bytes.
  out.reserve(text.size() + 16);
  // Walks bytes, not characters, which also works for UTF-8 translations: the bytes of a
  // multi-byte character are all 0x80 or above, so none can be mistaken for '%' or a digit. A
  // recognised pair uses up two bytes; the ++i in its branch skips one and the loop's own step the
  // other.
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    // A percent sign in the last position has no partner. The bound sends it to the plain copy at
    // the end of the loop, so "100%" stays "100%" and the byte after it is read only inside the
    // text.
    if (ch == '%' && i + 1 < text.size()) {
      const char next = text[i + 1];
      // A doubled sign lets a text show a percent sign in front of a digit: "%%1" gives "%1",
      // whatever the values are.
      if (next == '%') {
        out += '%';
        // Steps over the second sign. Left in place, it would start a pair of its own, and "%%1"
        // would give "%" followed by the first value.
        ++i;
        continue;
      }
      // A placeholder has one digit: "%10" is the first value followed by a 0, and "%0" is
      // ordinary text. The digits '1' to '9' become the indexes 0 to 8, which must be below the
      // number of values. With two values, "%2" gives 1 and is replaced, while "%3" gives 2, fails
      // the test and stays visible in the result.
      if (next >= '1' && next <= '9' && static_cast<size_t>(next - '1') < values.size()) {
        // An initializer_list has no index operator, so the value is reached from begin(): '2' is
        // one step on. An empty value is appended like any other, and its placeholder then simply
        // disappears.
        out += *(values.begin() + (next - '1'));
        // Steps over the digit, which would otherwise be copied behind the value: "rebuilt %1x"
        // with 4 would read "rebuilt 41x" instead of "rebuilt 4x".
        ++i;
        continue;
      }
    }
    // Takes ordinary bytes and also a '%' that starts no known pair. Only the sign itself is
    // copied then, and the byte after it gets its own turn in the loop, so "%x" or a "%3" without
    // a value comes out unchanged.
    out += ch;
  }
  return out;
}

// Replaces one entry and returns whether the number lies inside the table. LoadLanguage and
// ApplyChosenMessages hand over the number that a line's key parses to and ignore the result, so a
// line with a number outside the table is passed over and the load goes on. Their keys go through
// ParseInt, which also reads hexadecimal: "$12=..." reaches entry 18 just as "18=..." does, and
// the later of two such lines wins.
bool MessageTable::Set(int n, const std::string& text) {
  // The number may come straight from a language file, where a key such as "-1" parses as well.
  // Both bounds are tested before the cast below, which would turn a negative number into a huge
  // index. On failure no entry has been touched.
  if (n < 0 || n >= kSize) return false;
  // The text is copied and taken as it is: a line "18=" stores an empty caption. Placeholders are
  // not compared with those of the text being replaced. A translation that loses %2 makes Format
  // drop that value, and one that adds %3 to a message given two values shows "%3" to the user.
  entries_[static_cast<size_t>(n)] = text;
  return true;
}

}  // namespace qm::settings
