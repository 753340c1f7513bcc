#!/usr/bin/python3
"""Rebuilds a guest's disk as a power cut would have left it, at many points of a logged run,
and checks each state as a person's next boot would find it.

    replay.py BASE LOG FINAL MANIFEST --states N [--seed S] [--expect-broken a|b|c]

BASE is the disk before the guest started, LOG the write log of QEMU's blklogwrites filter
(dm-log-writes format: every write with its flush and FUA flags), FINAL the disk when the guest
had powered off, MANIFEST the photos (name -> sha256). The states: the start, flushes, prefixes
of the writes, and random subsets of the writes since the last flush (what a drive that
reorders its cache may have kept), as many as N in all. Each is mounted from a copy (journal
replay, orphan clean-up), checked, unmounted, and given to `e2fsck -fn`:
  (a) every original is complete (same bytes) in the source or in the destination;
  (b) no file under a real name in the destination holds anything but a complete original;
  (c) no temporary is left under a name in the destination.
Replaying the whole log must give FINAL byte for byte. Exits 0 when every state passes, or,
with --expect-broken, when some state breaks that check (a negative control).
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

MAGIC = 0x6A736677736872
PART_STARTS, PART_SECTORS = (2048, 100352), 98304  # as run.sh lays the disk out
FLUSH, FUA, DISCARD, MARK = 1, 2, 4, 8


def read_log(path):
    """The log's entries: (sector, sectors, flags, offset of the data in the log)."""
    with open(path, "rb") as log:
        magic, version, count, sector_size = struct.unpack("<QQQI", log.read(28))
        if magic != MAGIC:
            raise SystemExit("not a write log: %s" % path)
        entries = []
        at = 1
        size = os.path.getsize(path)
        while len(entries) < count and (at + 1) * sector_size <= size:
            log.seek(at * sector_size)
            sector, sectors, flags, _ = struct.unpack("<QQQQ", log.read(32))
            entries.append((sector, sectors, flags, (at + 1) * sector_size))
            at += 1 + sectors
    return entries, sector_size


class Disk:
    """A disk image that writes from the log are applied to."""

    def __init__(self, path, log, sector_size):
        self.file = open(path, "r+b")
        self.log = log
        self.sector_size = sector_size

    def apply(self, entry):
        if not is_write(entry):
            return
        sector, sectors, _, data = entry
        self.log.seek(data)
        self.file.seek(sector * self.sector_size)
        self.file.write(self.log.read(sectors * self.sector_size))

    def close(self):
        self.file.close()


def is_write(entry):
    return entry[1] and not entry[2] & (MARK | DISCARD)


def run(*command, check=True):
    return subprocess.run(command, check=check, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def files_below(top):
    found = {}
    for folder, _, names in os.walk(top):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                found[name] = None
                continue
            with open(path, "rb") as f:
                found[name] = hashlib.sha256(f.read()).hexdigest()
    return found


def check_state(image, manifest, mounts):
    """The checks that a state breaks, by letter ("m" when it does not mount, "f" for fsck)."""
    broken = set()
    # Each partition through a loop device of its own, by offset.
    loops = [run("losetup", "-f", "--show", "-o", str(start * 512), "--sizelimit", str(PART_SECTORS * 512),
                 image).stdout.strip() for start in PART_STARTS]
    try:
        source, destination = os.path.join(mounts, "s"), os.path.join(mounts, "d")
        if run("mount", "-t", "ext4", loops[0], source, check=False).returncode != 0:
            return {"m"}
        if run("mount", "-t", "ext4", loops[1], destination, check=False).returncode != 0:
            run("umount", source)
            return {"m"}
        try:
            left = files_below(os.path.join(source, "photos"))
            arrived = files_below(os.path.join(destination, "out"))
        finally:
            run("umount", source)
            run("umount", destination)
        for name, digest in manifest.items():
            if left.get(name) != digest and arrived.get(name) != digest:
                broken.add("a")
        for name, digest in arrived.items():
            if name.startswith(".vlirn-"):
                broken.add("c")
            elif manifest.get(name) != digest:
                broken.add("b")
        for loop in loops:
            if run("e2fsck", "-fn", loop, check=False).returncode != 0:
                broken.add("f")
    finally:
        for loop in loops:
            run("losetup", "-d", loop, check=False)
    return broken


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("base")
    parser.add_argument("log")
    parser.add_argument("final")
    parser.add_argument("manifest")
    parser.add_argument("--states", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--expect-broken", default="")
    args = parser.parse_args()
    with open(args.manifest) as f:
        manifest = json.load(f)
    entries, sector_size = read_log(args.log)
    rng = random.Random(args.seed)
    writes = [i for i, e in enumerate(entries) if is_write(e)]
    flushes = [i for i, e in enumerate(entries) if e[2] & FLUSH]

    # The states, by the entry after which the power goes: the start, each chosen flush, a
    # prefix of the writes up to k, or a random part of those since the last flush.
    budget = max(args.states - 1, 3)
    def sample(items, n):
        return items if len(items) <= n else sorted(rng.sample(items, n))
    states = [(-1, "start")]
    states += [(k, "flush") for k in sample(flushes, budget // 3)]
    states += [(k, "prefix") for k in sample(writes, budget // 3)]
    # The rest of the budget: random subsets, each at a random write.
    if writes:
        states += [(rng.choice(writes), "subset") for _ in range(budget + 1 - len(states))]
    states.sort(key=lambda s: (s[0], s[1]))

    work = tempfile.mkdtemp(prefix="vlirn-powercut-", dir="/var/tmp")
    mounts = os.path.join(work, "mnt")
    os.makedirs(os.path.join(mounts, "s"))
    os.makedirs(os.path.join(mounts, "d"))
    flushed = os.path.join(work, "flushed.img")  # the disk as of the last flush
    state = os.path.join(work, "state.img")
    shutil.copyfile(args.base, flushed)
    tally = {"a": 0, "b": 0, "c": 0, "f": 0, "m": 0}
    examples = []
    checked = 0
    try:
        log = open(args.log, "rb")
        disk = Disk(flushed, log, sector_size)
        pending = []
        next_state = 0
        for k in range(-1, len(entries)):
            if k >= 0:
                entry = entries[k]
                if entry[2] & FLUSH:
                    # Everything written before the flush is on the disk from here on.
                    for earlier in pending:
                        disk.apply(earlier)
                    pending = []
                if is_write(entry):
                    pending.append(entry)
            while next_state < len(states) and states[next_state][0] == k:
                kind = states[next_state][1]
                next_state += 1
                disk.file.flush()
                shutil.copyfile(flushed, state)
                cut = Disk(state, log, sector_size)
                for earlier in pending:
                    # A write with FUA is on the disk once it is done; the others may not be.
                    if kind in ("prefix", "flush") or earlier[2] & FUA or rng.random() < 0.5:
                        cut.apply(earlier)
                cut.close()
                broken = check_state(state, manifest, mounts)
                checked += 1
                for letter in broken:
                    tally[letter] += 1
                if broken and len(examples) < 5:
                    examples.append("%s after entry %d of %d: %s" % (kind, k, len(entries), "".join(sorted(broken))))
        # The whole log on the start gives the guest's last disk.
        for earlier in pending:
            disk.apply(earlier)
        disk.close()
        log.close()
        same = run("cmp", "-s", flushed, args.final, check=False).returncode == 0
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("log: %d entries (%d writes, %d flushes); %d crash states checked" % (len(entries), len(writes), len(flushes), checked))
    print("states breaking (a) an original lost: %d, (b) a wrong file under a real name: %d, "
          "(c) a temporary under a name: %d; not mounting: %d; e2fsck errors: %d"
          % (tally["a"], tally["b"], tally["c"], tally["m"], tally["f"]))
    for line in examples:
        print("  " + line)
    print("the whole log replayed gives the guest's last disk byte for byte: %s" % ("yes" if same else "NO"))
    print("row: %d | %d | %d | %d | %d | %d | %d | %d | %s"
          % (len(writes), len(flushes), checked, tally["a"], tally["b"], tally["c"], tally["m"], tally["f"], "yes" if same else "NO"))
    if not same:
        return 1
    if args.expect_broken:
        if tally[args.expect_broken] == 0:
            print("negative control: no state broke (%s), though it should have" % args.expect_broken)
            return 1
        print("negative control: %d states broke (%s), as they should" % (tally[args.expect_broken], args.expect_broken))
        return 0
    return 0 if not any(tally.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
