"""The corpus run on a Dask cluster of two workers (processes, or threads of the run's own): its
counts equal one process summing the files, the files it cannot count are listed, and a worker
killed after its first task costs a recomputation, not exactness. Bad arguments are refused
before anything is counted, and the results are all new or all as they were."""

import contextlib
import io
import json
import os
import pickle
import resource
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

import numpy as np

import bytedist
import bytedist.corpus


class KillOnceAfterFirstTask:
    """A worker plugin: the first worker to finish counting a partition after it was registered
    kills itself there, with that partial sum in its memory only, once in the whole cluster (the
    marker file says whether it happened)."""

    def __init__(self, marker):
        self.marker = marker

    def setup(self, worker):
        pass

    def teardown(self, worker):
        pass

    def transition(self, key, start, finish, **kwargs):
        if finish != "memory" or "count_partition" not in str(key):
            return
        try:
            os.close(os.open(self.marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
        except FileExistsError:
            return
        os.kill(os.getpid(), signal.SIGKILL)


def make_corpus(root, rng):
    """About 2,000 files in nested folders: 0 to 2 bytes, small and a few of some MiB, random,
    repetitive and zeros; a FIFO and a dangling link, which are no files to count."""
    sizes = list(rng.integers(3, 4000, 1900)) + [0] * 10 + [1] * 10 + [2] * 10
    sizes += list(rng.integers(100_000, 3_000_000, 8))
    for number, size in enumerate(sizes):
        kind = number % 3
        if kind == 0:
            data = rng.integers(0, 256, size, dtype=np.uint8)
        elif kind == 1:
            data = rng.integers(0, 8, size, dtype=np.uint8) + ord("a")
        else:
            data = np.zeros(size, np.uint8)
        folder = os.path.join(root, f"d{number % 7}", f"e{number % 5}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"f{number}"), "wb") as f:
            f.write(data.tobytes())
    os.mkfifo(os.path.join(root, "d0", "fifo"))
    os.symlink(os.path.join(root, "nowhere"), os.path.join(root, "d1", "dangling"))
    os.symlink("loop", os.path.join(root, "d2", "loop"))
    # The same file under two more names, listing after the first: counted once.
    os.symlink(os.path.join(root, "d0", "e0", "f0"), os.path.join(root, "d3", "link"))
    os.link(os.path.join(root, "d0", "e0", "f0"), os.path.join(root, "d4", "hard"))


def sum_in_one_process(root):
    """The counts of every file of 3 bytes or more under root, with numpy alone."""
    total_bytes = np.zeros(256, np.uint64)
    total_pairs = np.zeros(65536, np.uint64)
    total_triples = np.zeros(1 << 24, np.uint64)
    size = files = 0
    seen = set()
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if not os.path.isfile(path) or os.path.getsize(path) < 3:
                continue
            info = os.stat(path)
            if (info.st_dev, info.st_ino) in seen:
                continue
            seen.add((info.st_dev, info.st_ino))
            data = np.fromfile(path, np.uint8).astype(np.uint32)
            total_bytes += np.bincount(data, minlength=256).astype(np.uint64)
            total_pairs += np.bincount(data[:-1] << 8 | data[1:], minlength=65536).astype(
                np.uint64)
            keys, counts = np.unique(data[:-2] << 16 | data[1:-1] << 8 | data[2:],
                                     return_counts=True)
            total_triples[keys] += counts.astype(np.uint64)
            size += len(data)
            files += 1
    return total_bytes, total_pairs, total_triples, size, files


class CorpusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from distributed import Client, LocalCluster

        cls.dir = tempfile.TemporaryDirectory()
        cls.root = os.path.join(cls.dir.name, "corpus")
        make_corpus(cls.root, np.random.default_rng(2000))
        cls.expected = sum_in_one_process(cls.root)
        cls.cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                   host="127.0.0.1", dashboard_address=None)
        cls.client = Client(cls.cluster)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()
        cls.dir.cleanup()

    def run_corpus(self, out, cluster=None):
        """The run on the test's cluster of worker processes, or with `cluster` (["--workers",
        "2"]: on two threads of its own)."""
        os.mkdir(out)
        cluster = cluster or ["--scheduler", self.cluster.scheduler_address]
        with contextlib.redirect_stderr(io.StringIO()):
            status = bytedist.corpus.main([self.root, "--out", out, *cluster, "--size",
                                           "640x300"])
        self.assertEqual(status, 0)

    def check_results(self, out):
        expected_bytes, expected_pairs, expected_triples, size, files = self.expected
        with np.load(os.path.join(out, "counts.npz")) as npz:
            self.assertEqual(sorted(npz.files), ["bytes", "pairs", "triple_count", "triple_index"])
            self.assertEqual((npz["bytes"].dtype, npz["pairs"].dtype, npz["triple_index"].dtype,
                              npz["triple_count"].dtype),
                             (np.uint64, np.uint64, np.uint32, np.uint64))
            np.testing.assert_array_equal(npz["bytes"], expected_bytes)
            np.testing.assert_array_equal(npz["pairs"], expected_pairs)
            index = np.flatnonzero(expected_triples)
            np.testing.assert_array_equal(npz["triple_index"], index)
            np.testing.assert_array_equal(npz["triple_count"], expected_triples[index])
            counts = bytedist.Counts(npz["bytes"], npz["pairs"], npz["triple_index"],
                                     npz["triple_count"], size)

        with open(os.path.join(out, "summary.json")) as f:
            summary = json.load(f)
        self.assertEqual(summary["files_counted"], files)
        self.assertEqual(summary["size"], size)
        self.assertEqual(summary["triple"]["positions"], size - 2 * files)
        self.assertEqual(summary["triple"]["distinct"], np.count_nonzero(expected_triples))
        reasons = sorted((os.path.relpath(s["path"], self.root), s["reason"])
                         for s in summary["files_skipped"])
        too_short = [p for p, r in reasons if r == "too short"]
        self.assertEqual(len(too_short), 30)
        self.assertEqual([(p, r) for p, r in reasons if r != "too short"],
                         [("d0/fifo", "not an ordinary file"), ("d1/dangling", "missing"),
                          ("d2/loop", "cannot open"), ("d3/link", "same file"),
                          ("d4/hard", "same file")])
        # The module names a loop of links as the listing does, with the same message.
        loop = os.path.join(self.root, "d2", "loop")
        listed = [(s["path"], s["reason"], s["message"]) for s in summary["files_skipped"]
                  if s["path"] == loop]
        self.assertEqual(bytedist.count_files([loop])[2], listed)

        # The corpus's exact shares, drawn as the module draws them.
        for name in ("bmp", "png"):
            with open(os.path.join(out, "diagram." + name), "rb") as f:
                self.assertEqual(f.read(), bytedist.diagram(counts, 640, 300, format=name))

    def test_counts_equal_one_process_summing_the_files(self):
        for name, cluster in [("processes", None), ("local threads", ["--workers", "2"])]:
            with self.subTest(name):
                out = os.path.join(self.dir.name, "out-" + name)
                self.run_corpus(out, cluster)
                self.check_results(out)

    def test_a_worker_killed_after_its_first_task_costs_only_recomputation(self):
        marker = os.path.join(self.dir.name, "killed")
        self.client.register_worker_plugin(KillOnceAfterFirstTask(marker), name="kill-once")
        self.addCleanup(self.client.unregister_worker_plugin, "kill-once")
        out = os.path.join(self.dir.name, "out-killed")
        self.run_corpus(out)
        self.assertTrue(os.path.exists(marker), "no worker was killed")
        self.check_results(out)

    def test_a_failed_rename_says_which_results_are_new(self):
        # A folder made under a result's name after the arguments were checked.
        with tempfile.TemporaryDirectory() as out:
            outputs = bytedist.corpus._Outputs(out, None)
            try:
                for name in ("summary.json", "diagram.png", "diagram.bmp"):
                    outputs.write(name, name.encode())
                os.makedirs(os.path.join(out, "diagram.png", "taken"))
                with self.assertRaises(bytedist.corpus.WriteError) as raised:
                    outputs.put_in_place()
            finally:
                outputs.close()
            self.assertIn("diagram.png: cannot put in place: Is a directory", str(raised.exception))
            self.assertEqual(raised.exception.outcome(),
                             "summary.json new, the other results as they were")
            self.assertEqual(sorted(os.listdir(out)), ["diagram.png", "summary.json"])

    def test_a_failed_write_leaves_every_result_as_it_was(self):
        # The files are made whole before any is renamed; a file size limit (as a full disk)
        # lets the 0.5 MB counts.npz and summary.json be written but not the 9 MB diagram.bmp,
        # or stops counts.npz, which a thread writes while the diagrams are made.
        data = os.path.join(self.dir.name, "small")
        os.mkdir(data)
        with open(os.path.join(data, "f"), "wb") as f:
            f.write(os.urandom(1000))
        for limit, failed in [(2 << 20, "diagram.bmp"), (100 << 10, "counts.npz")]:
            with self.subTest(failed):
                out = os.path.join(self.dir.name, "out-full-" + failed)
                os.mkdir(out)
                for name in bytedist.corpus.OUTPUTS:
                    with open(os.path.join(out, name), "w") as f:
                        f.write("old")
                soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, hard))
                try:
                    status, lines = run_main([data, "--out", out, "--scheduler",
                                              self.cluster.scheduler_address, "--size",
                                              "3000x1000"])
                finally:
                    resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
                self.assertEqual(status, 1)
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(failed + ": cannot write: File too large", lines[0])
                self.assertEqual(sorted(os.listdir(out)), sorted(bytedist.corpus.OUTPUTS))
                for name in bytedist.corpus.OUTPUTS:
                    with open(os.path.join(out, name)) as f:
                        self.assertEqual(f.read(), "old", name)


def run_main(argv):
    """The corpus run's status and the lines it wrote to standard error."""
    stderr = io.StringIO()
    with contextlib.redirect_stderr(stderr), warnings.catch_warnings():
        # As outside unittest, which shows them: Dask's own deprecations are no output of ours.
        warnings.simplefilter("ignore", DeprecationWarning)
        status = bytedist.corpus.main(argv)
    return status, stderr.getvalue().splitlines()


def unused_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def as_nobody(function):
    """function() run in a child process as user nobody, when running as root: what it returns
    (a short text)."""
    if os.geteuid() != 0:
        return function()
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(read)
            os.setgid(65534)
            os.setuid(65534)
            os.write(write, str(function()).encode())
        finally:
            os._exit(0)
    os.close(write)
    with os.fdopen(read) as f:
        result = f.read()
    os.waitpid(pid, 0)
    return result


class ArgumentTest(unittest.TestCase):
    """Every bad argument is one line and status 2, before anything is counted or written."""

    def test_bad_arguments(self):
        with tempfile.TemporaryDirectory() as top:
            data = os.path.join(top, "data")
            out = os.path.join(top, "out")
            os.makedirs(os.path.join(data, "sub"))
            os.mkdir(out)
            with open(os.path.join(data, "f"), "wb") as f:
                f.write(b"abcdef")
            with open(os.path.join(out, "counts.npz"), "wb") as f:
                f.write(b"old")
            notes = os.path.join(top, "notes")
            os.makedirs(os.path.join(notes, "summary.json"))
            cores = os.cpu_count()
            tls = ["--tls-ca-file", data + "/f", "--tls-cert", data + "/f", "--tls-key",
                   data + "/f"]
            cases = [
                ([data], "the following arguments are required: --out"),
                ([data, "--out", os.path.join(top, "none")], "no such folder"),
                ([data, "--out", data + "/f"], "not a folder"),
                ([data, "--out", data], "lies in the input folder"),
                ([data, "--out", data + "/sub"], "lies in the input folder"),
                ([out + "/counts.npz", "--out", out], "is one of the results this run writes"),
                ([data, "--out", notes], "summary.json is there and not an ordinary file"),
                ([data, "--out", out, "--workers", "0"], f"--workers takes 1 to {4 * cores}"),
                ([data, "--out", out, "--workers", str(4 * cores + 1)], "--workers takes"),
                ([data, "--out", out, "--workers", "1", "--scheduler", "tcp://127.0.0.1:1"],
                 "--workers is for a run without --scheduler"),
                ([data, "--out", out, "--scheduler", "http://127.0.0.1:8786"],
                 "--scheduler takes tls://HOST:PORT or tcp://HOST:PORT, not 'http://"),
                ([data, "--out", out, "--scheduler", ""], "--scheduler takes"),
                ([data, "--out", out, "--scheduler", "tls://"], "--scheduler takes"),
                ([data, "--out", out, "--scheduler", "tcp://127.0.0.1:70000"],
                 "--scheduler takes"),
                ([data, "--out", out, "--top", "-1"], "--top: takes a whole number from 1 on"),
                ([data, "--out", out, "--top", "0"], "--top: takes a whole number from 1 on"),
                ([data, "--out", out, "--split-every", "1"], "from 2 on"),
                ([data, "--out", out, "--partition-bytes", "0"], "from 1 on"),
                ([data, "--out", out, "--scale", "0"], "from 1 to 100"),
                ([data, "--out", out, "--size", "0x10"], "each side from 1 to 16384"),
                ([data, "--out", out, "--tls-cert", data + "/f"], "go together"),
                ([data, "--out", out] + tls, "need --scheduler tls://"),
                ([data, "--out", out, "--scheduler", "tcp://127.0.0.1:1"] + tls,
                 "need --scheduler tls://"),
                ([data, "--out", out, "--scheduler", "tls://127.0.0.1:1"] + tls[:-1]
                 + [top + "/none"], "--tls-key " + top + "/none: No such file"),
                ([data, "--out", out, "--scheduler", "tls://127.0.0.1:1"],
                 "a tls:// scheduler needs --tls-ca-file"),
            ]
            for argv, message in cases:
                with self.subTest(argv=argv[1:]):
                    started = time.monotonic()
                    status, lines = run_main(argv)
                    self.assertEqual(status, 2)
                    self.assertEqual(len(lines), 1, lines)
                    self.assertIn(message, lines[0])
                    self.assertLess(time.monotonic() - started, 2)
                    self.assertEqual(os.listdir(out), ["counts.npz"])

            os.chmod(top, 0o755)
            os.chmod(out, 0o555)
            self.assertIn("cannot write there: Permission denied",
                          as_nobody(lambda: bytedist.corpus._check_out(out, [data])))

    def test_an_unreachable_scheduler_is_said_within_seconds(self):
        with tempfile.TemporaryDirectory() as top:
            address = f"tcp://127.0.0.1:{unused_port()}"
            started = time.monotonic()
            status, lines = run_main([top + "/none", "--out", top, "--scheduler", address])
            self.assertLess(time.monotonic() - started, SAID_WITHIN)
        self.assertEqual(status, 1)
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("cannot reach the scheduler " + address, lines[0])


# An unreachable scheduler is said after the run's own connect timeout (5 s), where Dask's
# default would wait 30 s; a busy machine (tests side by side on two cores) has taken 20 s.
SAID_WITHIN = 25


def make_certificates(folder, name):
    """An authority and one certificate it signed, made with openssl: name-ca.pem,
    name.pem and name.key in folder."""
    base = os.path.join(folder, name)
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    with open(base + ".ext", "w") as f:
        f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth,clientAuth\n")
    for command in (
            ["req", "-x509", *curve, "-days", "1", "-subj", f"/CN={name}-ca",
             "-keyout", base + "-ca.key", "-out", base + "-ca.pem"],
            ["req", *curve, "-subj", f"/CN={name}", "-keyout", base + ".key",
             "-out", base + ".csr"],
            ["x509", "-req", "-in", base + ".csr", "-CA", base + "-ca.pem", "-CAkey",
             base + "-ca.key", "-CAcreateserial", "-days", "1", "-extfile", base + ".ext",
             "-out", base + ".pem"]):
        subprocess.run(["openssl", *command], check=True, capture_output=True, timeout=30)
    return ["--tls-ca-file", base + "-ca.pem", "--tls-cert", base + ".pem", "--tls-key",
            base + ".key"]


class TlsTest(unittest.TestCase):
    """A cluster that speaks TLS only, with a certificate of its own authority: the run counts
    on it with that certificate, and is refused with one of another authority."""

    def test_counts_on_a_tls_cluster_only_with_its_certificate(self):
        from distributed import LocalCluster
        from distributed.security import Security

        with tempfile.TemporaryDirectory() as top:
            cluster_tls = make_certificates(top, "cluster")
            other_tls = make_certificates(top, "other")
            ca, cert, key = cluster_tls[1::2]
            security = Security(tls_ca_file=ca, tls_scheduler_cert=cert, tls_scheduler_key=key,
                                tls_worker_cert=cert, tls_worker_key=key, tls_client_cert=cert,
                                tls_client_key=key, require_encryption=True)
            data, out = os.path.join(top, "data"), os.path.join(top, "out")
            os.mkdir(data)
            os.mkdir(out)
            files = []
            for number in range(3):
                files.append(os.path.join(data, f"f{number}"))
                with open(files[-1], "wb") as f:
                    f.write(os.urandom(1000 * (number + 1)))
            with LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                              host="127.0.0.1", dashboard_address=None,
                              security=security) as cluster:
                address = cluster.scheduler_address
                self.assertTrue(address.startswith("tls://127.0.0.1:"), address)
                status, lines = run_main([data, "--out", out, "--scheduler", address,
                                          *cluster_tls])
                self.assertEqual((status, len(lines)), (0, 1), lines)
                with np.load(os.path.join(out, "counts.npz")) as npz:
                    np.testing.assert_array_equal(npz["bytes"],
                                                  bytedist.count_files(files)[0].bytes)

                started = time.monotonic()
                status, lines = run_main([data, "--out", out, "--scheduler", address,
                                          *other_tls])
                self.assertLess(time.monotonic() - started, SAID_WITHIN)
                self.assertEqual((status, len(lines)), (1, 1), lines)
                self.assertIn("cannot reach the scheduler " + address, lines[0])


class InterruptTest(unittest.TestCase):
    """A Ctrl-C reaches the whole process group of the terminal: the run says one line, ends
    with 130 and leaves the results as they were. A signal that was ignored when the run
    started (a hang-up under nohup) stays ignored: the run goes on and writes its results."""

    # Starts the run with the signals numbered in argv[1] (comma-separated) ignored and the
    # other stopping signals at their defaults, as a terminal or nohup start it.
    STARTER = ("import os, signal, sys\n"
               "ignored = sys.argv[1].split(',')\n"
               "for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):\n"
               "    signal.signal(number, signal.SIG_IGN if str(int(number)) in ignored\n"
               "                  else signal.SIG_DFL)\n"
               "os.execv(sys.executable, [sys.executable, '-m', 'bytedist.corpus',"
               " *sys.argv[2:]])\n")

    def setUp(self):
        top = tempfile.TemporaryDirectory()
        self.addCleanup(top.cleanup)
        self.data, self.out = os.path.join(top.name, "data"), os.path.join(top.name, "out")
        os.mkdir(self.data)
        os.mkdir(self.out)
        self.zeros = os.path.join(self.data, "zeros")
        with open(self.zeros, "wb") as f:
            # Sparse, read from no disk, but a byte stored in every MiB: no block lies in a
            # hole, which would be skipped, so that it is counted for seconds.
            f.truncate(16 << 30)
            for mib in range(16 << 10):
                f.seek(mib << 20)
                f.write(b"\1")
        with open(os.path.join(self.out, "summary.json"), "w") as f:
            f.write("old")

    def run_signalled(self, number, ignored=()):
        """The run over the sparse file, sent signal `number` while it counts, started with the
        signals `ignored` ignored: its status and the lines of its standard error."""
        run = subprocess.Popen(
            [sys.executable, "-c", self.STARTER, ",".join(str(int(n)) for n in ignored),
             self.data, "--out", self.out, "--workers", "1"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
        try:
            # Once the file is open, the run is counting it.
            deadline = time.monotonic() + 60
            while not holds_open(run.pid, self.zeros) and time.monotonic() < deadline:
                time.sleep(0.1)
            time.sleep(0.3)
            os.killpg(run.pid, number)
            _, stderr = run.communicate(timeout=120)
        finally:
            if run.poll() is None:
                os.killpg(run.pid, signal.SIGKILL)
                run.wait()
        return run.returncode, stderr.decode().splitlines()

    def test_ctrl_c_says_one_line(self):
        # Together, so that a status gone wrong shows what the run said.
        self.assertEqual(
            self.run_signalled(signal.SIGINT),
            (130, ["bytedist.corpus: stopped by SIGINT; the results are as they were"]))
        self.assertEqual(os.listdir(self.out), ["summary.json"])

    def test_listens_on_no_port(self):
        with socket.socket() as probe:
            # What the listing finds where there is something to find.
            probe.bind(("127.0.0.1", 0))
            probe.listen()
            self.assertEqual(listening_sockets(os.getpid()),
                             {f"tcp 0100007F:{probe.getsockname()[1]:04X}"})
        run = subprocess.Popen(
            [sys.executable, "-m", "bytedist.corpus", self.data, "--out", self.out, "--workers",
             "2"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
        try:
            # From the start until it has counted for 2 s, all of it on threads of its own.
            found = set()
            deadline = time.monotonic() + 60
            while run.poll() is None and time.monotonic() < deadline:
                found |= listening_sockets(run.pid)
                if deadline - time.monotonic() > 2 and holds_open(run.pid, self.zeros):
                    deadline = time.monotonic() + 2
                time.sleep(0.02)
            os.killpg(run.pid, signal.SIGINT)
            _, stderr = run.communicate(timeout=120)
        finally:
            if run.poll() is None:
                os.killpg(run.pid, signal.SIGKILL)
                run.wait()
        self.assertEqual(found, set())
        self.assertEqual(
            (run.returncode, stderr.decode().splitlines()),
            (130, ["bytedist.corpus: stopped by SIGINT; the results are as they were"]))

    def test_a_signal_ignored_at_the_start_stays_ignored(self):
        status, lines = self.run_signalled(signal.SIGHUP, ignored=[signal.SIGHUP])
        self.assertEqual(status, 0, lines)
        self.assertTrue(lines[-1].startswith("bytedist.corpus: 1 files, 17179869184 bytes"),
                        lines)
        self.assertEqual(sorted(os.listdir(self.out)), sorted(bytedist.corpus.OUTPUTS))


def listening_sockets(pid):
    """Where the process pid listens: its TCP sockets in state LISTEN and its UDP sockets, as
    "table local-address" (hexadecimal, as /proc lists them)."""
    inodes = set()
    with contextlib.suppress(OSError):
        for fd in os.listdir(f"/proc/{pid}/fd"):
            with contextlib.suppress(OSError):
                link = os.readlink(f"/proc/{pid}/fd/{fd}")
                if link.startswith("socket:["):
                    inodes.add(link[len("socket:["):-1])
    found = set()
    for table in ("tcp", "tcp6", "udp", "udp6"):
        with contextlib.suppress(OSError), open(f"/proc/{pid}/net/{table}") as f:
            for line in list(f)[1:]:
                fields = line.split()
                if fields[9] in inodes and (table.startswith("udp") or fields[3] == "0A"):
                    found.add(f"{table} {fields[1]}")
    return found


def holds_open(pid, path):
    """Whether the process pid has the file at path open."""
    with contextlib.suppress(OSError):
        for fd in os.listdir(f"/proc/{pid}/fd"):
            with contextlib.suppress(OSError):
                if os.readlink(f"/proc/{pid}/fd/{fd}") == path:
                    return True
    return False


class StopWindowTest(unittest.TestCase):
    """A stop at each step of writing the results, reached every time through the run's seam
    (BYTEDIST_TEST_STOPS: it sends itself the signal there). Before the first rename: one line,
    128 + the signal, the results as they were and no temporary file left, also when a second
    stop comes while they are removed, or the stop as a failed write is cleaned up. From the
    first rename on: the run ends as finished, with status 0 and its own line."""

    def setUp(self):
        top = tempfile.TemporaryDirectory()
        self.addCleanup(top.cleanup)
        self.data, self.out = os.path.join(top.name, "data"), os.path.join(top.name, "out")
        os.mkdir(self.data)
        os.mkdir(self.out)
        with open(os.path.join(self.data, "f"), "wb") as f:
            f.write(np.random.default_rng(5).integers(0, 256, 200_000, np.uint8).tobytes())

    def run_stopped(self, stops, file_limit=None):
        """The run with the stops `stops`, and at most file_limit bytes a file, over an output
        folder that holds an old summary.json alone: its status and lines."""
        for name in os.listdir(self.out):
            os.unlink(os.path.join(self.out, name))
        with open(os.path.join(self.out, "summary.json"), "w") as f:
            f.write("old")
        limit = (lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))) \
            if file_limit else None
        run = subprocess.run(
            [sys.executable, "-m", "bytedist.corpus", self.data, "--out", self.out, "--workers",
             "1"], env=dict(os.environ, BYTEDIST_TEST_STOPS=stops), preexec_fn=limit,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=120)
        return run.returncode, run.stderr.splitlines()

    def test_stops_while_the_results_are_written(self):
        stopped = "bytedist.corpus: stopped by {}; the results are as they were"
        for stops, file_limit, signal_name in [
                ("writing counts.npz=SIGTERM", None, "SIGTERM"),
                ("writing summary.json=SIGINT", None, "SIGINT"),
                ("writing diagram.png=SIGHUP", None, "SIGHUP"),
                ("writing diagram.bmp=SIGTERM,removing=SIGINT", None, "SIGTERM"),
                ("removing=SIGTERM", 100 << 10, "SIGTERM"),
                ("closing=SIGTERM", 100 << 10, "SIGTERM"),
                ("renamed counts.npz=SIGTERM", None, None),
                ("renamed diagram.png=SIGINT", None, None),
                ("said=SIGINT", None, None),
                ("exiting=SIGTERM", None, None)]:
            with self.subTest(stops):
                status, lines = self.run_stopped(stops, file_limit)
                if signal_name:
                    self.assertEqual((status, lines),
                                     (128 + getattr(signal, signal_name),
                                      [stopped.format(signal_name)]))
                    self.assertEqual(os.listdir(self.out), ["summary.json"])
                    with open(os.path.join(self.out, "summary.json")) as f:
                        self.assertEqual(f.read(), "old")
                else:
                    self.assertEqual(status, 0, lines)
                    self.assertEqual(len(lines), 1, lines)
                    self.assertRegex(lines[0], r"^bytedist\.corpus: 1 files, 200000 bytes")
                    self.assertEqual(sorted(os.listdir(self.out)),
                                     sorted(bytedist.corpus.OUTPUTS))
                    with open(os.path.join(self.out, "summary.json")) as f:
                        self.assertEqual(json.load(f)["files_counted"], 1)


class StartTest(unittest.TestCase):
    """A stop that comes as the command starts itself once more (with the huge pages) reaches
    the new start, which says its one line, rather than killing it without a word or with a
    traceback before its handler is set."""

    # Runs the command as `-m` does, sending itself the signal numbered argv[1] just as the
    # command replaces itself by its new start.
    STARTER = ("import os, runpy, sys\n"
               "number = int(sys.argv[1])\n"
               "def hook(event, args):\n"
               "    if event == 'os.exec':\n"
               "        os.kill(os.getpid(), number)\n"
               "sys.addaudithook(hook)\n"
               "sys.argv = ['bytedist.corpus', *sys.argv[2:]]\n"
               "runpy.run_module('bytedist.corpus', run_name='__main__')\n")

    def test_a_stop_during_the_restart_says_one_line(self):
        environment = {name: value for name, value in os.environ.items()
                       if name != "GLIBC_TUNABLES"}
        with tempfile.TemporaryDirectory() as top:
            with open(os.path.join(top, "f"), "wb") as f:
                f.write(b"abcdef")
            out = os.path.join(top, "out")
            os.mkdir(out)
            for number in (signal.SIGINT, signal.SIGTERM):
                with self.subTest(number.name):
                    run = subprocess.run(
                        [sys.executable, "-c", self.STARTER, str(int(number)),
                         os.path.join(top, "f"), "--out", out], env=environment,
                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                        timeout=60)
                    self.assertEqual((run.returncode, run.stderr.splitlines()),
                                     (128 + number, [bytedist._stopped_line(number)]))
                    self.assertEqual(os.listdir(out), [])


class ModeTest(unittest.TestCase):
    """The results get the mode the umask gives a new file; one that replaces an existing file
    keeps that file's mode."""

    def test_umask_and_existing_modes(self):
        with tempfile.TemporaryDirectory() as top:
            with open(os.path.join(top, "f"), "wb") as f:
                f.write(b"abcdef")
            for umask, existing, expected in [
                    (0o077, {}, dict.fromkeys(bytedist.corpus.OUTPUTS, 0o600)),
                    (0o022, {"summary.json": 0o600, "diagram.png": 0o664},
                     {"counts.npz": 0o644, "summary.json": 0o600, "diagram.bmp": 0o644,
                      "diagram.png": 0o664})]:
                with self.subTest(umask=oct(umask), existing=existing):
                    out = os.path.join(top, f"out-{umask:o}")
                    os.mkdir(out)
                    for name, mode in existing.items():
                        with open(os.path.join(out, name), "w") as f:
                            f.write("old")
                        os.chmod(os.path.join(out, name), mode)
                    previous = os.umask(umask)
                    try:
                        status, lines = run_main([os.path.join(top, "f"), "--out", out,
                                                  "--workers", "1"])
                    finally:
                        os.umask(previous)
                    self.assertEqual(status, 0, lines)
                    self.assertEqual({name: stat.S_IMODE(os.stat(os.path.join(out, name)).st_mode)
                                      for name in os.listdir(out)}, expected)


class RestartTest(unittest.TestCase):
    """`python3 -m bytedist.corpus` starts itself once more with glibc's huge pages, before the
    first start loads numpy; importing the package otherwise restarts nothing."""

    def starts(self, argv):
        """(interpreters started, numpy imports) for the command argv, without the tunable."""
        environment = {name: value for name, value in os.environ.items()
                       if name != "GLIBC_TUNABLES"}
        environment["PYTHONPROFILEIMPORTTIME"] = "1"
        run = subprocess.run(argv, env=environment, capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr[-2000:])
        imported = [line.rsplit("|", 1)[-1].strip() for line in run.stderr.splitlines()
                    if line.startswith("import time:")]
        return imported.count("encodings"), imported.count("numpy")

    def test_restarts_once_before_numpy(self):
        self.assertEqual(self.starts([sys.executable, "-m", "bytedist.corpus", "--help"]), (2, 1))
        self.assertEqual(self.starts([sys.executable, "-c", "import bytedist.corpus"]), (1, 1))


class ExitTest(unittest.TestCase):
    """A run that succeeded ends with its own line on standard error, whatever its event loop
    left behind."""

    # A failed future that nothing retrieves, collected as the run exits, as a cluster closing
    # on a busy machine may leave one.
    STARTER = ("import asyncio, runpy, sys\n"
               "left = [asyncio.new_event_loop().create_future()]\n"
               "left[0].set_exception(TimeoutError('Timeout'))\n"
               "sys.argv = ['bytedist.corpus', *sys.argv[1:]]\n"
               "try:\n"
               "    runpy.run_module('bytedist.corpus', run_name='__main__')\n"
               "finally:\n"
               "    left.clear()\n")

    def test_the_last_line_is_the_runs_own(self):
        with tempfile.TemporaryDirectory() as top:
            data, out = os.path.join(top, "data"), os.path.join(top, "out")
            os.mkdir(data)
            os.mkdir(out)
            with open(os.path.join(data, "a"), "wb") as f:
                f.write(bytes(range(256)))
            # Started as it would have restarted itself, so that it runs in this interpreter.
            environment = dict(os.environ, GLIBC_TUNABLES=bytedist.HUGE_PAGES_TUNABLE)
            run = subprocess.run(
                [sys.executable, "-c", self.STARTER, data, "--out", out, "--workers", "1"],
                env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertRegex(run.stderr, r"bytedist\.corpus: 1 files, 256 bytes counted in 1 "
                                     r"partitions, 0 skipped, [0-9.]+ s\n\Z")


class TreeTest(unittest.TestCase):
    """No node of the tree adds all partial sums, or more than --split-every, once there are
    more than two."""

    def test_every_node_adds_some(self):
        for partitions, split_every in [(3, 8), (8, 8), (9, 8), (64, 8), (100, 8), (100, 4),
                                        (2000, 8)]:
            with self.subTest(partitions=partitions, split_every=split_every):
                groups = [[f"f{i}"] for i in range(partitions)]
                graph = dict(bytedist.corpus.reduction(groups, split_every).__dask_graph__())
                nodes = [task for task in graph.values()
                         if isinstance(task, tuple) and bytedist.corpus.add_partials in task]
                inputs = [len(next(a for a in task if isinstance(a, list))) for task in nodes]
                self.assertTrue(nodes)
                self.assertLessEqual(max(inputs), split_every)
                self.assertLess(max(inputs), partitions)
                # Every partition's sum goes into exactly one node.
                self.assertEqual(sum(inputs), partitions + len(nodes) - 1)


class PartialWireTest(unittest.TestCase):
    """A partial sum with many distinct triples travels as a dense table, and comes back the
    same; one whose counts do not fit 32 bits travels listed."""

    def test_round_trip(self):
        rng = np.random.default_rng(3)
        index = np.arange(0, bytedist.TRIPLE_ENTRIES, 2, dtype=np.uint32)  # 8M distinct
        small = rng.integers(1, 1 << 32, len(index), dtype=np.uint64)
        large = small.copy()
        large[-1] = 1 << 40
        cases = [("dense", small, 70 << 20), ("listed", large, 110 << 20)]
        for name, count, most in cases:
            with self.subTest(name):
                counts = bytedist.Counts(np.arange(256, dtype=np.uint64),
                                         np.ones(65536, np.uint64), index, count, 12345)
                partial = bytedist.corpus.Partial(counts, 7, [("a", "too short", "m")])
                wire = pickle.dumps(partial, protocol=5)
                self.assertLess(len(wire), most)
                back = pickle.loads(wire)
                self.assertEqual(back.counts, counts)
                self.assertEqual((back.counted, back.skipped), (7, [("a", "too short", "m")]))


if __name__ == "__main__":
    unittest.main()
