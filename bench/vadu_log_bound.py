#!/usr/bin/env python3
"""The local store's write-ahead log under live clients: connections listing a
large kind back to back beside writers of creates, each in a process of its
own, the log file's size sampled every 50 ms. Prints the largest log, the log
1.5 s after the load, whether a create after it was kept, the answers by kind
and code, and the store's log lines about the disk.

    bench/vadu_log_bound.py --binary build/release/vadu-local --db /dev/shm/x/r.db \
        --fill 200000 --listers 4 --writers 4:4000:15000 --seconds 30
    bench/vadu_log_bound.py --binary build/release/vadu-local --db build/live/w.db \
        --writers 2:1000000:1000000 --seconds 10

--fill N starts the store once to make the database, then adds N records of
one kind (the listers' "big") straight into it; --writers N:LO:HI is N
writers of creates of LO to HI bytes. Standard library only.
"""
import argparse, multiprocessing, http.client, json, os, random, re, signal, sqlite3, string, subprocess, sys, threading, time

def start(binary, db, extra=()):
    p = subprocess.Popen([binary, "--port", "0", "--db", db, *extra], stderr=subprocess.PIPE, text=True)
    for line in p.stderr:
        m = re.search(r"listening on http://127.0.0.1:(\d+)", line)
        if m:
            port = int(m.group(1))
            break
    else:
        raise SystemExit("no port")
    lines = []
    threading.Thread(target=lambda: [lines.append(l) for l in p.stderr], daemon=True).start()
    return p, port, lines

def stop(p):
    p.send_signal(signal.SIGTERM)
    p.wait(60)

def body(method, params):
    return json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params})

def person(size):
    note = "x" * max(0, size - 40)
    return 'P:\nname = "n"\nnote = "%s"\nsid = "0000"\n' % note

class Client:
    def __init__(self, port):
        self.port = port
        self.c = None
    def call(self, ctx, payload):
        for attempt in range(2):
            try:
                if self.c is None:
                    self.c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
                self.c.request("POST", "/zorv_vadu_business/rpc", payload,
                               {"Content-Type": "application/json", "X-Zorv-Context": ctx})
                r = self.c.getresponse()
                data = r.read()
                if r.getheader("Connection", "").lower() == "close":
                    self.c.close(); self.c = None
                return json.loads(data)
            except (ConnectionError, http.client.HTTPException, OSError) as e:
                if self.c: self.c.close()
                self.c = None
                if attempt == 1:
                    return {"error": {"code": "conn", "message": str(e)}}

def fill(db, count, ctx="big"):
    con = sqlite3.connect(db)
    now = int(time.time())
    seen = set()
    rows = []
    alphabet = string.digits + string.ascii_lowercase
    while len(rows) < count:
        sid = "".join(random.choice(alphabet) for _ in range(5))
        if sid in seen: continue
        seen.add(sid)
        rows.append((ctx, "business", "person", sid, 'P:\nname = "r"\nsid = "%s"\n' % sid, now, now))
    con.executemany("INSERT INTO records (context, domain, type, sid, text, created_at, updated_at) VALUES (?,?,?,?,?,?,?)", rows)
    con.commit()
    con.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    con.close()

def run(args):
    wal = args.db + "-wal"
    if args.fill:
        p, port, _ = start(args.binary, args.db)
        stop(p)
        fill(args.db, args.fill)
    p, port, lines = start(args.binary, args.db, args.extra)
    done = threading.Event()
    sizes = []
    def sampler():
        while not done.is_set():
            try: sizes.append(os.path.getsize(wal))
            except OSError: sizes.append(0)
            time.sleep(0.05)
    stop_at = time.time() + args.seconds
    results = multiprocessing.Queue()
    def note(counts, kind, reply):
        key = kind + ":" + ("ok" if "result" in reply else str(reply["error"]["code"]))
        counts[key] = counts.get(key, 0) + 1
    def lister():
        c = Client(port); counts = {}
        while time.time() < stop_at:
            note(counts, "list", c.call("big", body("business.person.list", {})))
        results.put(counts)
    def writer(lo, hi):
        c = Client(port); counts = {}
        bodies = [body("business.person.set", {"obj": person(random.randint(lo, hi))}) for _ in range(50)]
        i = 0
        while time.time() < stop_at:
            note(counts, "create", c.call("w", bodies[i % 50])); i += 1
        results.put(counts)
    threads = [threading.Thread(target=sampler)]
    procs = [multiprocessing.Process(target=lister) for _ in range(args.listers)]
    for spec in args.writers:
        n, lo, hi = (int(x) for x in spec.split(":"))
        procs += [multiprocessing.Process(target=writer, args=(lo, hi)) for _ in range(n)]
    t0 = time.time()
    for t in threads: t.start()
    for q in procs: q.start()
    counts = {}
    for q in procs:
        for k, v in results.get().items(): counts[k] = counts.get(k, 0) + v
    for q in procs: q.join()
    end = time.time()
    done.set()
    for t in threads: t.join()
    peak = max(sizes) if sizes else 0
    time.sleep(max(0, end + 1.5 - time.time()))
    after = os.path.getsize(wal) if os.path.exists(wal) else 0
    last = Client(port).call("w", body("business.person.set", {"obj": person(2000)}))
    stop(p)
    log_lines = [l.strip() for l in lines if "log" in l or "storage" in l or "disk" in l]
    print(json.dumps({"peak_log_MiB": round(peak / 2**20, 2), "after_1.5s_MiB": round(after / 2**20, 2),
                      "create_after": "ok" if "result" in last else last, "counts": counts,
                      "lines": log_lines[:8], "line_count": len(log_lines)}))

ap = argparse.ArgumentParser()
ap.add_argument("--binary", required=True)
ap.add_argument("--db", required=True)
ap.add_argument("--fill", type=int, default=0)
ap.add_argument("--listers", type=int, default=0)
ap.add_argument("--writers", nargs="*", default=[])
ap.add_argument("--seconds", type=float, default=30)
ap.add_argument("--extra", nargs="*", default=[])
run(ap.parse_args())
