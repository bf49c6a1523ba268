#!/usr/bin/env python3
"""A throw-away PostgreSQL server for the server's tests and benchmarks.

    pg_cluster.py COMMAND [ARG...]

starts a fresh cluster from Debian's packages in a temporary folder on a free
port of 127.0.0.1, runs COMMAND with QUILLORA_TEST_DATABASE set to its
maintenance database (postgresql://quillora@127.0.0.1:PORT/postgres) and
QUILLORA_TEST_PG_BIN to the PostgreSQL programs, stops the cluster and exits
with COMMAND's status. Without PostgreSQL installed it prints why and exits 77,
which CTest reports as skipped. Run as root, the cluster belongs to "nobody":
PostgreSQL refuses to run as root.

Other scripts import PgCluster to stop and restart the server under load.
"""
import glob
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile

SKIP = 77


def find_bin():
    wanted = os.environ.get("QUILLORA_PG_BIN")
    candidates = [wanted] if wanted else sorted(
        glob.glob("/usr/lib/postgresql/*/bin"), key=lambda p: int(p.split("/")[-2]), reverse=True)
    for path in candidates:
        if path and all(os.access(os.path.join(path, tool), os.X_OK)
                        for tool in ("initdb", "pg_ctl", "psql")):
            return path
    return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class PgCluster:
    def __init__(self, durable=False):
        self.bin = find_bin()
        if not self.bin:
            raise FileNotFoundError("PostgreSQL programs (initdb, pg_ctl) are not installed; "
                                    "Debian's postgresql package provides them")
        self.durable = durable
        self.root = tempfile.mkdtemp(prefix="quillora-pg-")
        self.data = os.path.join(self.root, "data")
        self.log = os.path.join(self.root, "server.log")
        self.port = free_port()
        self.owner = None
        if os.geteuid() == 0:
            self.owner = pwd.getpwnam("nobody")
            os.chown(self.root, self.owner.pw_uid, self.owner.pw_gid)
        self.url = "postgresql://quillora@127.0.0.1:%d/postgres" % self.port

    def _as_owner(self, args):
        if self.owner:
            return ["runuser", "-u", self.owner.pw_name, "--"] + args
        return args

    def _run(self, args, **kwargs):
        return subprocess.run(self._as_owner(args), check=True, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, cwd=self.root, **kwargs)

    def start(self):
        if not os.path.isdir(self.data):
            self._run([os.path.join(self.bin, "initdb"), "-D", self.data, "-U", "quillora",
                       "--auth=trust", "-E", "UTF8", "--locale=C", "--no-sync"])
        options = "-p %d -h 127.0.0.1 -k %s -c max_connections=300" % (self.port, self.root)
        if not self.durable:
            # Crashes here are of the service, not of the database's machine.
            options += " -c fsync=off -c synchronous_commit=off -c full_page_writes=off"
        self._run([os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-l", self.log, "-w",
                   "-t", "60", "-o", options, "start"])

    def stop(self, mode="fast"):
        self._run([os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-w", "-t", "60",
                   "-m", mode, "stop"])

    def psql(self, sql, database="postgres"):
        url = self.url.rsplit("/", 1)[0] + "/" + database
        return subprocess.run([os.path.join(self.bin, "psql"), url, "-v", "ON_ERROR_STOP=1",
                               "-qAtc", sql], check=True, stdout=subprocess.PIPE, text=True).stdout

    def create_database(self, name):
        self.psql('CREATE DATABASE "%s"' % name)
        return self.url.rsplit("/", 1)[0] + "/" + name

    def destroy(self):
        try:
            if os.path.exists(os.path.join(self.data, "postmaster.pid")):
                self.stop("immediate")
        except subprocess.CalledProcessError:
            pass
        shutil.rmtree(self.root, ignore_errors=True)


def started_cluster(durable=False):
    """A running cluster for the caller to destroy; without PostgreSQL the
    process exits with SKIP, and a cluster that does not start fails it."""
    try:
        cluster = PgCluster(durable)
    except FileNotFoundError as e:
        print("SKIP: %s" % e)
        sys.exit(SKIP)
    try:
        cluster.start()
    except subprocess.CalledProcessError as e:
        cluster.destroy()
        sys.exit("FAIL: PostgreSQL did not start: %s" % e.stdout)
    return cluster


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    cluster = started_cluster()
    env = dict(os.environ, QUILLORA_TEST_DATABASE=cluster.url, QUILLORA_TEST_PG_BIN=cluster.bin)
    child = subprocess.Popen(sys.argv[1:], env=env)
    # CTest ends a test that overran with SIGTERM: the cluster goes with it.
    signal.signal(signal.SIGTERM, lambda *_: child.terminate())
    try:
        return child.wait()
    finally:
        cluster.destroy()


if __name__ == "__main__":
    sys.exit(main())
