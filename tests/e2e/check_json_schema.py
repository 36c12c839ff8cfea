#!/usr/bin/env python3
"""check_json_schema.py - runs every command of qexcli and qexsrv with
--output json, on its paths of success, refusal and error, against a fresh
server database, and validates what each prints on standard output against
docs/output.schema.json.

Each run must print exactly one document (a list of nodes: one per node and
a summary), whose exitCode is the process's own and whose action is the one
the table expects.  qexsrv serve runs on a loopback port for the logins.
"""
import argparse
import json
import os
import pwd
import re
import signal
import subprocess
import sys
import tempfile
import time

try:
    import jsonschema
except ImportError:
    sys.exit("check_json_schema: python3-jsonschema is missing; "
             "install it (scripts/install-deps.sh)")

RUN_TIMEOUT_S = 60      # one program run
SERVE_START_S = 30      # until qexsrv serve says where it listens
SERVE_STOP_S = 30       # from SIGTERM to its exit
PASSWORD = "alice-pass-1"
FOREIGN_UID = 65534     # nobody's; any uid but root's
EXIT_FOREIGN_OWNER = 77
SERVING = re.compile(r"serving (http://127\.0\.0\.1:\d+)")


class Checker:
    def __init__(self, args, root):
        with open(args.schema, encoding="utf-8") as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
        self.validator = jsonschema.Draft202012Validator(schema)
        self.programs = {"qexcli": args.qexcli, "qexsrv": args.qexsrv}
        self.root = root
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("QEX_")}
        self.env.update({
            "QEX_SERVER_DB": os.path.join(root, "server.db"),
            "QEX_KEYSTORE": os.path.join(root, "keys"),
            "QEX_MSG_DIR": args.messages,
            "XDG_CONFIG_HOME": os.path.join(root, "config"),
            "HOME": root,
        })
        self.failures = []
        self.runs = 0

    def fail(self, label, why, out=""):
        self.failures.append(f"{label}: {why}\n--- stdout\n{out}")

    def errors(self, document):
        return [e.message for e in self.validator.iter_errors(document)]

    def documents(self, label, out):
        """The lines of standard output as documents; None when one is not JSON."""
        lines = out.splitlines()
        if not lines:
            self.fail(label, "no document on standard output", out)
            return None
        docs = []
        for line in lines:
            try:
                docs.append(json.loads(line))
            except ValueError as e:
                self.fail(label, f"not JSON ({e}): {line!r}", out)
                return None
        for doc in docs:
            for error in self.errors(doc):
                self.fail(label, f"against the schema: {error}", out)
        return docs if all(isinstance(d, dict) for d in docs) else None

    def check(self, label, program, words, exit_code, action, stdin="",
              command=None, extra=None, env=None, batch=False):
        run_env = dict(self.env, **(env or {}))
        done = subprocess.run([self.programs[program]] + words, input=stdin, env=run_env,
                              capture_output=True, text=True, timeout=RUN_TIMEOUT_S)
        self.runs += 1
        self.outcome(label, program, done.returncode, done.stdout, exit_code, action,
                     command, extra, batch)
        return done

    def outcome(self, label, program, rc, out, exit_code, action, command, extra, batch):
        if rc != exit_code:
            self.fail(label, f"exit {rc}, expected {exit_code}", out)
        docs = self.documents(label, out)
        if docs is None:
            return
        if not batch and len(docs) != 1:
            self.fail(label, f"{len(docs)} documents, expected one", out)
            return
        last = docs[-1]
        if last.get("exitCode") != rc:
            self.fail(label, f"exitCode {last.get('exitCode')} but the process exited {rc}", out)
        if last.get("program") != program:
            self.fail(label, f"program {last.get('program')!r}", out)
        if command is not None and last.get("command") != command:
            self.fail(label, f"command {last.get('command')!r}, expected {command!r}", out)
        if batch:
            self.batch(label, docs, out)
        elif last.get("action") != action:
            self.fail(label, f"action {last.get('action')!r}, expected {action!r}", out)
        if extra is not None:
            why = extra(docs)
            if why:
                self.fail(label, why, out)

    def batch(self, label, docs, out):
        *nodes, summary = docs
        if "summary" not in summary:
            self.fail(label, "the last line is no summary", out)
            return
        if any("summary" in d for d in nodes):
            self.fail(label, "a summary before the last line", out)
        if summary["summary"]["nodes"] != len(nodes):
            self.fail(label, f"summary counts {summary['summary']['nodes']} nodes, "
                             f"{len(nodes)} lines", out)
        counted = {}
        for d in nodes:
            counted[d["action"]] = counted.get(d["action"], 0) + 1
        if counted != summary["summary"]["actions"]:
            self.fail(label, f"summary actions {summary['summary']['actions']}, "
                             f"lines {counted}", out)


def has(key, where="doc"):
    """A check that the document (or its first item) holds key."""
    def probe(docs):
        doc = docs[-1]
        target = doc.get("items", [{}])[0] if where == "item" else doc
        return None if key in target else f"no {key} in the {where}"
    return probe


def all_of(*probes):
    """Every probe holds; the first that does not says why."""
    def probe(docs):
        for p in probes:
            why = p(docs)
            if why:
                return why
        return None
    return probe


def schema_rejects(checker):
    """The schema itself tells the faults apart: each of these must fail."""
    good = {"schemaVersion": 1, "program": "qexcli", "command": "listsystems",
            "action": "listed", "exitCode": 0, "messages": [],
            "items": [{"osAgent": "node1"}]}
    if checker.errors(good):
        checker.fail("schema", f"rejects a good document: {checker.errors(good)}")
    faults = {
        "a snake_case column": {**good, "items": [{"os_agent": "node1"}]},
        "an upper-case key": {**good, "NODE": "node1"},
        "no messages": {k: v for k, v in good.items() if k != "messages"},
        "a bare array": [{"osAgent": "node1"}],
        "another schema version": {**good, "schemaVersion": 2},
        "a refusal that exits 0": {**good, "action": "refused"},
        "a summary without its action": {**good, "summary": {"nodes": 0, "failures": 0,
                                                             "actions": {}}},
        "a message without severity": {**good, "messages": [{"id": "", "text": "x"}]},
    }
    for what, doc in faults.items():
        if not checker.errors(doc):
            checker.fail("schema", f"accepts {what}")


def names_right(right, at_login=False):
    """A message of the document names the right the command lacks."""
    held = " at login:" if at_login else ":"
    def probe(docs):
        texts = [m.get("text", "") for m in docs[-1].get("messages", [])]
        if not any(f"does not hold the right {right}," in t and f"(rights held{held}" in t
                   for t in texts):
            return f"no message names the missing right {right}: {texts}"
        return None
    return probe


def serve_and_log_in(checker, root, nodes):
    """qexsrv serve on loopback, the logins through it, then its stop."""
    log = open(os.path.join(root, "serve.log"), "w+", encoding="utf-8")
    serve = subprocess.Popen([checker.programs["qexsrv"], "--output", "json", "serve",
                              "--listen", "127.0.0.1:0"], env=checker.env, text=True,
                             stdout=subprocess.PIPE, stderr=log)
    try:
        url, deadline = None, time.monotonic() + SERVE_START_S
        while url is None and time.monotonic() < deadline and serve.poll() is None:
            time.sleep(0.05)
            log.seek(0)
            found = SERVING.search(log.read())
            url = found.group(1) if found else None
        if url is None:
            log.seek(0)
            checker.fail("qexsrv serve", "did not say where it serves: " + log.read())
            return
        c = checker
        c.check("login, wrong password", "qexcli",
                ["--output", "json", "--server", url, "--user", "alice", "--password-stdin",
                 "login"], 71, "failed", stdin="wrong-password\n", command="login")
        c.check("login", "qexcli",
                ["--output", "json", "--server", url, "--user", "alice", "--password-stdin",
                 "login"], 0, "logged-in", stdin=PASSWORD + "\n", command="login")
        c.check("listsystems through the stored session", "qexcli",
                ["--output", "json", "--server", url, "listsystems", "-n", "node1"], 0,
                "listed", extra=has("osAgent", "item"))
        c.check("node list in worker processes", "qexcli",
                ["--output", "json", "--server", url, "addsystem", "--nodes-from", nodes,
                 "--parallel", "4", "-t", "ab"], 9, "", batch=True)
        c.check("showconfig --reveal without the right, stored session", "qexcli",
                ["--output", "json", "--server", url, "showconfig", "-n", "node1", "-t", "ab",
                 "--reveal"], 2, "refused", extra=names_right("reveal", at_login=True))
        c.check("status of the server", "qexcli", ["--output", "json", "status"], 0, "shown",
                command="status", extra=all_of(has("target"), has("user"), has("rights"),
                                               has("expires"), has("keyFingerprint")))
        c.check("sessions", "qexcli", ["--output", "json", "sessions"], 0, "listed",
                command="sessions", extra=all_of(has("target"), has("server", "item")))
        c.check("use, no such session", "qexcli",
                ["--output", "json", "use", "https://127.0.0.1:1"], 72, "failed", command="use")
        c.check("use the server", "qexcli", ["--output", "json", "use", url], 0, "switched",
                command="use", extra=has("target"))
        c.check("logout", "qexcli", ["--output", "json", "logout"], 0, "logged-out",
                command="logout")
        c.check("no current server", "qexcli",
                ["--output", "json", "listsystems", "-n", "node1"], 79, "failed",
                command="listsystems")
        c.check("status, no current server", "qexcli", ["--output", "json", "status"], 79,
                "failed", command="status")
        c.check("use embedded", "qexcli", ["--output", "json", "use", "embedded"], 0,
                "switched", command="use")
    finally:
        if serve.poll() is None:
            serve.send_signal(signal.SIGTERM)
        try:
            out, _ = serve.communicate(timeout=SERVE_STOP_S)
        except subprocess.TimeoutExpired:
            serve.kill()
            out, _ = serve.communicate()
        log.close()
    checker.runs += 1
    checker.outcome("qexsrv serve", "qexsrv", serve.returncode, out, 0, "stopped", "serve",
                    None, False)


def main():
    parser = argparse.ArgumentParser()
    for name in ("qexcli", "qexsrv", "schema", "messages", "library"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="qex-json-") as root:
        c = Checker(args, root)
        schema_rejects(c)
        nodes = os.path.join(root, "nodes.txt")
        with open(nodes, "w", encoding="utf-8") as f:
            f.write("node2\n# a comment\nnosuch\n-bad\n")
        bad_topology = os.path.join(root, "topology.json")
        with open(bad_topology, "w", encoding="utf-8") as f:
            f.write('[{"name": "node9"}]')
        J = ["--output", "json"]
        cli, srv = "qexcli", "qexsrv"
        # (label, program, words, exit, action, keywords)
        table = [
            ("version", cli, J + ["--version"], 0, "shown", dict(command="", extra=has("version"))),
            ("deploy", cli, J + ["addsystem", "-n", "node1", "-t", "ab", "-p", "sect.key=val",
                                 "db.password=s3cret"], 0, "deployed",
             dict(command="addsystem", extra=has("statementsSent"))),
            ("reconfigure", cli, J + ["addsystem", "-n", "node1", "-t", "ab", "-p", "sect.key=two"],
             0, "reconfigured", {}),
            ("unchanged", cli, J + ["addsystem", "-n", "node1", "-t", "ab", "-p", "sect.key=two"],
             0, "unchanged", {}),
            ("item refused", cli, J + ["addsystem", "-n", "node1", "-t", "ab", "-p", "a b.c=1"],
             64, "refused", {}),
            ("dry run", cli, J + ["addsystem", "--dry-run", "-n", "node2", "-t", "ud"], 0,
             "dry-run", dict(extra=has("plan"))),
            ("dry run, reconfigure", cli, J + ["addsystem", "--dry-run", "-n", "node1", "-t", "ab",
                                               "-p", "sect.key=three", "db.password=other"], 0,
             "dry-run", dict(extra=has("plan"))),
            ("dry run refused", cli, J + ["addsystem", "--dry-run", "-n", "nosuch", "-t", "ab"], 9,
             "refused", dict(extra=has("plan"))),
            ("dry run of a list", cli, J + ["addsystem", "--dry-run", "--nodes-from", nodes, "-t",
                                            "ab"], 9, "", dict(batch=True)),
            ("node refused", cli, J + ["addsystem", "-n", "nosuch", "-t", "ab"], 9, "refused", {}),
            ("missing option", cli, J + ["addsystem", "-n", "node1"], 1, "refused", {}),
            ("grammar refusal", cli, J + ["addsystem", "-n", "node1", "-t", "ab", "--prop", "x=1"],
             64, "refused", dict(command="addsystem")),
            ("property file missing", cli, J + ["addsystem", "-n", "node1", "-t", "ab",
                                                "--property-file", "/nonexistent/p"],
             64, "refused", {}),
            ("listsystems", cli, J + ["listsystems", "-n", "node1"], 0, "listed",
             dict(extra=has("osAgent", "item"))),
            ("listsystems, no node", cli, J + ["listsystems", "-n", "nosuch"], 9, "refused", {}),
            ("showconfig", cli, J + ["showconfig", "-n", "node1", "-t", "ab"], 0, "shown",
             dict(extra=has("items"))),
            ("showconfig refused", cli, J + ["showconfig", "-n", "node1", "-t", "ud"], 9,
             "refused", {}),
            ("removesystem would ask", cli, J + ["removesystem", "-n", "node1", "-t", "ab"], 64,
             "refused", {}),
            ("removesystem dry run", cli, J + ["removesystem", "-n", "node1", "-t", "ab",
                                               "--dry-run"], 0, "dry-run", dict(extra=has("plan"))),
            ("removesystem", cli, J + ["removesystem", "-n", "node1", "-t", "ab", "--yes"], 0,
             "removed", {}),
            ("no dry run", cli, J + ["showconfig", "-n", "node1", "-t", "ab", "--dry-run"], 64,
             "refused", {}),
            ("login without a server", cli, J + ["login"], 64, "refused", dict(command="login")),
            ("logout without a session", cli, J + ["logout"], 0, "logged-out", {}),
            ("status of the embedded server", cli, J + ["status"], 0, "shown",
             dict(command="status", extra=all_of(has("target"), has("database")))),
            ("sessions, none stored", cli, J + ["sessions"], 0, "listed",
             dict(command="sessions", extra=has("target"))),
            ("use without a word", cli, J + ["use"], 64, "refused", dict(command="use")),
            ("unreachable server", cli, J + ["--server", "http://127.0.0.1:1",
                                             "--connect-timeout", "1", "--user", "alice",
                                             "--password-stdin", "listsystems", "-n", "node1"],
             76, "failed", dict(stdin="pw\n", command="listsystems")),
            ("unknown host option", cli, J + ["--bogus", "addsystem"], 64, "refused",
             dict(command="")),
            ("bad host option value", cli, J + ["--max-round-trips", "0", "addsystem"], 64,
             "refused", dict(command="")),
            ("unknown command", cli, J + ["nosuchcommand"], 64, "refused", dict(command="")),
            ("help of no command", cli, J + ["help", "nosuch"], 64, "refused",
             dict(command="help")),
            ("missing library", cli, J + ["addsystem", "-n", "node1", "-t", "ab"], 69, "failed",
             dict(env={"QEX_CLI_LIBRARY": "/nonexistent/libaddsystem.so"})),
            ("outside command", cli, J + ["--library", args.library, "othercmd", "x"], 69,
             "failed", dict(command="othercmd")),
            ("bad trace level", cli, J + ["addsystem", "-n", "node1", "-t", "ab"], 64, "refused",
             dict(env={"QEX_TRACE": "loud"})),
            ("node list", cli, J + ["addsystem", "--nodes-from", nodes, "-t", "ab"], 9, "",
             dict(batch=True)),
            ("node list missing", cli, J + ["addsystem", "--nodes-from",
                                            os.path.join(root, "none.txt"), "-t", "ab"],
             66, "", dict(batch=True)),
            ("where", srv, J + ["where"], 0, "shown", dict(command="where", extra=has("path"))),
        ]
        for name in ("nodes", "agents", "configs", "users", "faults", "depot"):
            table.append(("list " + name, srv, J + ["list", name], 0, "listed",
                          dict(command="list", extra=has("items"))))
        table += [
            ("list, output after", srv, ["list", "agents", "--output", "json"], 0, "listed",
             dict(extra=has("items"))),
            ("list unknown table", srv, J + ["list", "frob"], 64, "refused", {}),
            ("unknown subcommand", srv, J + ["frob"], 64, "refused", dict(command="")),
            ("missing word", srv, J + ["user", "grant"], 64, "refused", {}),
            ("qexsrv version", srv, J + ["--version"], 0, "shown", dict(extra=has("version"))),
            ("user add", srv, J + ["user", "add", "alice", "--password-stdin"], 0,
             "password-set", dict(stdin=PASSWORD + "\n", command="user add")),
            ("user grant", srv, J + ["user", "grant", "alice"], 0, "granted", {}),
            ("user revoke", srv, J + ["user", "revoke", "alice", "add"], 0, "revoked", {}),
            ("user revoke, not held", srv, J + ["user", "revoke", "alice", "add"], 0, "unchanged",
             {}),
            ("user grant back", srv, J + ["user", "grant", "alice"], 0, "granted", {}),
            ("audit", srv, J + ["audit", "--user", "nobody"], 0, "listed",
             dict(extra=has("items"))),
            ("backup", srv, J + ["backup", os.path.join(root, "backup")], 0, "backed-up", {}),
            ("node add", srv, J + ["node", "add", "nodex", "--host", "hostx", "--os", "WS"], 0,
             "added", dict(command="node add")),
            ("node offline", srv, J + ["node", "offline", "nodex"], 0, "offline",
             dict(command="node offline")),
            ("node add, bad name", srv, J + ["node", "add", "no*de", "--host", "h"], 64, "refused",
             dict(command="node add")),
            ("import, bad entry", srv, J + ["import", bad_topology], 1, "refused", {}),
            ("reset without --yes", srv, J + ["reset"], 1, "refused", {}),
            ("user remove nobody", srv, J + ["user", "remove", "nobody"], 1, "failed", {}),
            ("fault add", srv, J + ["fault", "add", "--code", "1025"], 0, "armed", {}),
            ("fault clear", srv, J + ["fault", "clear"], 0, "cleared", {}),
            ("seed", srv, J + ["seed", "--nodes", "3"], 0, "seeded", {}),
            ("seed out of range", srv, J + ["seed", "--nodes", "0"], 64, "refused", {}),
            ("serve, bad address", srv, J + ["serve", "--listen", "nowhere"], 64, "refused", {}),
            ("key fingerprint, a store without a pair", srv, J + ["key", "fingerprint"], 1,
             "failed", dict(command="key fingerprint",
                            env={"QEX_KEYSTORE": os.path.join(root, "no-pair-keys")})),
            ("key renew", srv, J + ["key", "renew"], 0, "renewed",
             dict(command="key renew", extra=has("fingerprint"))),
            ("key fingerprint", srv, J + ["key", "fingerprint"], 0, "shown",
             dict(command="key fingerprint", extra=has("fingerprint"))),
            ("key reseal", srv, J + ["key", "reseal"], 0, "resealed",
             dict(command="key reseal")),
            ("key list", srv, J + ["key", "list"], 0, "listed",
             dict(command="key list", extra=has("items"))),
        ]
        for label, program, words, exit_code, action, more in table:
            c.check(label, program, words, exit_code, action, **more)
        serve_and_log_in(c, root, nodes)
        c.check("user remove", srv, J + ["user", "remove", "alice"], 0, "removed")
        # The user running the checks, without a right, then with read alone.
        me = pwd.getpwuid(os.geteuid()).pw_name
        c.check("revoke every right", srv, J + ["user", "revoke", me], 0, "revoked")
        for label, words, right in [
                ("addsystem without add", ["addsystem", "-n", "node1", "-t", "ab"], "add"),
                ("listsystems without read", ["listsystems", "-n", "node1"], "read"),
                ("showconfig without read", ["showconfig", "-n", "node1", "-t", "ab"], "read"),
                ("removesystem without add", ["removesystem", "-n", "node1", "-t", "ab", "--yes"],
                 "add")]:
            c.check(label, cli, J + words, 2, "refused", extra=names_right(right))
        c.check("grant read", srv, J + ["user", "grant", me, "read"], 0, "granted")
        c.check("showconfig --reveal without reveal", cli,
                J + ["showconfig", "-n", "node1", "-t", "ab", "--reveal"], 2, "refused",
                extra=names_right("reveal"))
        for right in ("add", "reveal"):
            c.check("grant " + right + " back", srv, J + ["user", "grant", me, right], 0,
                    "granted")
        c.check("reset", srv, J + ["reset", "--yes"], 0, "reset")
        if os.geteuid() == 0:
            # Root on state another uid owns (CI runs as root).
            foreign = os.path.join(root, "foreign")
            os.mkdir(foreign, 0o700)
            os.chown(foreign, FOREIGN_UID, FOREIGN_UID)
            c.check("root on another user's state", srv,
                    J + ["--db", os.path.join(foreign, "server.db"), "list", "users"],
                    EXIT_FOREIGN_OWNER, "refused", command="list")
        c.check("database cannot be opened", srv, J + ["--db", "/etc/passwd/x.db", "where"], 1,
                "failed")

    for failure in c.failures:
        print("FAIL " + failure, file=sys.stderr)
    print(f"check_json_schema: {c.runs} runs, {len(c.failures)} failures")
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
