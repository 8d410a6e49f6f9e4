#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz targets into corpus/<target>/.

The targets read their inputs through libFuzzer's FuzzedDataProvider: strings from the
front (a backslash followed by another character ends one), numbers and flags from the
back. Seeds built here put real values where the targets look for them. The client-output
seeds (corpus/fuzz_output_interpreter/plink-*) are plink's own output, copied byte for byte.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


class Input:
    def __init__(self):
        self.front = b""
        self.back = []  # bytes in the order they are consumed (from the end)

    def text(self, s):
        if isinstance(s, str):
            s = s.encode()
        self.front += s.replace(b"\\", b"\\\\") + b"\\;"
        return self

    def flag(self, b):
        self.back.append(1 if b else 0)
        return self

    def number(self, lo, hi, value):
        span, nbytes = hi - lo, 0
        while nbytes < 8 and (span >> (8 * nbytes)) > 0:
            nbytes += 1
        r = value - lo
        self.back += [(r >> (8 * (nbytes - 1 - i))) & 0xFF for i in range(nbytes)]
        return self

    def build(self, rest=b""):
        return self.front + rest + bytes(reversed(self.back))


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


INT32 = (-2**31, 2**31 - 1)
UINT32 = (0, 2**32 - 1)

# The settings file.
ini = b"[Connection]\r\nHost=srv\r\nPort=22\r\nUsername=usr\r\nPasswordSalt1=1000\r\n" \
      b"PasswordSalt2=2000\r\nPassword=100125034020220082129233013211141131190187085168101021\r\n" \
      b"ExecArguments=-N -ssh -2\r\nEnableLoopPing=1\r\nRetryDelay=$10\r\n"
KEYS = ["Host", "Port", "Username", "RetryDelay", "AutoStart", "Password", "PasswordSalt1",
        "ExecArguments", "EnableLoopPing", "FullPathKeyfile", "Language"]
i = Input().flag(True).number(1, 3, 2)
i.flag(True).number(0, 10, KEYS.index("Host")).flag(True).text("new.example")
i.flag(True).number(0, 10, KEYS.index("RetryDelay")).flag(True).text("  5\r\nx")
write("fuzz_ini_file", "settings-crlf", i.build(ini))
i = Input().flag(False).text("Other").number(1, 3, 1)
i.flag(False).text("NewKey").flag(True).text("value")
write("fuzz_ini_file", "other-section-lf", i.build(b"; comment\n[other]\nx = 1\n\n[Connection]\nHost=a\n"))
i = Input().flag(True).number(1, 3, 1).flag(True).number(0, 10, 10).flag(True).text("deutsch.lng")
write("fuzz_ini_file", "language-choice-no-eol", i.build(b"[Language]\nLanguage=english.lng"))

# Language files: the shipped one, and a small one with every kind of line.
def utf16(s):
    return b"\xff\xfe" + s.encode("utf-16-le")
small = "Language: Test\r\nAuthor: Someone\r\n18=Go|now\r\nConnect=&Go\r\nSSHServer=x\r\n" \
        "Label6=Über\r\n99999999999=x\r\nEOF\r\n41=late\r\n"
write("fuzz_language", "small.lng", utf16(small) + bytes([3, 1]))
with open(os.path.join(HERE, "..", "..", "lang", "deutsch.lng"), "rb") as f:
    write("fuzz_language", "deutsch.lng", f.read() + bytes([0, 0]))

# Secrets from the known-answer tests (text, then the two keys).
for name, text, k1, k2 in [("dog", "dog", 0, 0), ("quillmarsh", "Quillmarsh", 42, 7),
                           ("hello", "h\u00e9llo", -7, 2**31 - 1),
                           ("secret", "secret", 1000, 2000),
                           ("stored", "100125034020220082129233013211141131190187085168101021", 1000, 2000),
                           ("long", "x" * 227, -2**31, -1)]:
    i = Input().number(*INT32, k1).number(*INT32, k2)
    write("fuzz_scramble", name, i.build(text.encode()))

# The command line.
def cmdline(name, exe, server, port, user, args, comp, socks, socks_port, key, keyfile,
            echo, loop, ping, echo_port, verbose, extras, local, remote, prefix=""):
    i = Input().flag(prefix == "").flag(exe == "")
    if exe:
        i.text(exe)
    i.text(server).text(port).text(user).text(args).flag(comp).flag(socks).text(socks_port)
    i.flag(key).flag(keyfile == "")
    if keyfile:
        i.text(keyfile)
    i.flag(echo).flag(loop)
    if isinstance(ping, int):
        i.flag(True).number(0, 70000, ping)
    else:
        i.flag(False).text(ping)
    i.text(echo_port).flag(verbose).number(0, 4, len(extras))
    for e in extras:
        i.text(e)
    i.text(local)
    write("fuzz_command_line", name, i.build(remote.encode()))
cmdline("defaults", "", "srv", "22", "usr", "-N -ssh -2", False, False, "7070", False, "",
        False, True, 64000, "7", False, [], "8080:web:80\n", "")
cmdline("everything", "/q/bin/plink", "srv", "22", "us er", "-N -ssh \"-2\" \"\"", True, True,
        "7070", True, "/my keys/k.ppk", True, True, 700, "7", True, ["a b", "\"q\"", ""],
        "#8080:a:80\n\n  8081:b:81  \r\n", "9000:localhost:9000\r\n")
cmdline("loop-65535", "", "srv", "22", "usr", "", False, False, "", False, "", False, True,
        65535, "7", False, [], "", "")

# Probe answers (sequence, tick, now from the back; the text in front).
for name, text, tick, now in [("answer", "PING7|1000\r\n", 1000, 1031),
                              ("wrapped", "PING1|4294967295", 5, 3),
                              ("no-bar", "  PING12\n", 0, 0), ("garbage", "PONG|x", 1, 2)]:
    i = Input().number(*INT32, 7).number(*UINT32, tick).number(*UINT32, now)
    write("fuzz_ping_wire", name, i.build(text.encode()))

# The whole settings record: the file before, then the values saved over it.
def settings_seed(name, before, texts, checks, blank, password, local, remote, prefix=""):
    i = Input().flag(prefix == "").number(*UINT32, 12345).text(before)
    for t in texts:
        i.flag(len(t) <= 20).text(t)
    for c in checks:
        i.flag(c)
    i.flag(blank).text(password).text(local)
    write("fuzz_settings", name, i.build(remote.encode()))
settings_seed("new-file", "", ["srv", "22", "usr", "10", "7070", "64000", "-N -ssh -2"],
              [0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0], False, "Pw-123", "8080:web:80\n", "")
settings_seed("over-hand-edits", ini.decode() + "Executable=/q/plink\r\nEchoPort=17\r\n",
              ["  srv  ", "2\r\n2", "us er", "$A", "", "64000", "-v"],
              [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], True, "h\u00e9llo", "#c\n\n x \n", "a\r\nb",
              prefix="work-")
# At the limits: the longest password the stored form takes, the longest value read whole.
settings_seed("limits", "", ["srv", "22", "usr", "10", "7070", "64000", "v" * 2047],
              [0] * 12, False, "p" * 227, "", "")
i = Input().flag(True).number(1, 3, 1).flag(True).number(0, 10, 0).flag(False).text("h" * 2047)
write("fuzz_ini_file", "longest-value", i.build(ini))
