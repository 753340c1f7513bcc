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
import re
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


# A stick or card pulled out: the card is one partition, ext4 the other. ext4 was mounted
# sync,dirsync without barriers, so every flush in the log is the card's, and ext4 loses
# nothing: the computer runs on. The card is cut at an entry k, as each of its two models
# keeps it: "nocache", every write done by then kept; "cache", the writes before its last flush
# kept and a random half of those since (a FUA write always kept). ext4 holds every write the
# program made up to its next flush of the card, which a pulled card fails: a deletion there
# counts as done only if it came before that flush. Each state is judged through FUSE, as this
# machine's kernel may have no FAT drivers: exFAT after `fsck.exfat -y` (a folder's stale
# checksum hides its entries from the FUSE reader, not from the kernel's driver); FAT32 as the
# cut left it, read by mtools, with what `fsck.vfat -n` finds counted; second runs on FAT32 go
# through fusefat after `fsck.vfat -a`, which fusefat needs to write.

def is_temporary(name):
    """The program's temporary, or the 8.3 alias that a cut on FAT may leave of one."""
    return name.startswith(".vlirn-") or re.fullmatch(r"VL[^.]{0,4}~[0-9]+\.PAR", name, re.IGNORECASE) is not None


def partition_of(entry, start):
    return start <= entry[0] < start + PART_SECTORS


class FuseMount:
    """A card image mounted through its FUSE driver in the foreground, for as long as needed."""

    def __init__(self, card, image, at, writable):
        self.loop = None
        if card == "exfat":
            # exfat-fuse wants a block device, as a card is.
            self.loop = run("losetup", "-f", "--show", image).stdout.strip()
            command = ["mount.exfat-fuse", "-d"] + ([] if writable else ["-o", "ro"]) + [self.loop, at]
        else:
            command = ["fusefat", "-f", "-o", "rw+" if writable else "ro", image, at]
        self.at = at
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.ismount(at) or self.process.poll() is not None:
                break
            subprocess.run(["sleep", "0.05"])
        self.mounted = os.path.ismount(at)

    def close(self):
        if self.mounted:
            run("umount", self.at, check=False)
        try:
            self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        if self.loop:
            run("losetup", "-d", self.loop, check=False)


def all_files(top):
    """Every file below `top` by its path, as sha256 (None when it cannot be read)."""
    found = {}
    for folder, _, names in os.walk(top):
        for name in names:
            path = os.path.join(folder, name)
            try:
                with open(path, "rb") as f:
                    found[os.path.relpath(path, top)] = hashlib.sha256(f.read()).hexdigest()
            except OSError:
                found[os.path.relpath(path, top)] = None
    return found


READER = """
import hashlib, json, os, sys
found = []
for top in sys.argv[1:]:
    files = {}
    for folder, _, names in os.walk(top):
        for name in names:
            try:
                with open(os.path.join(folder, name), "rb") as f:
                    files[name] = hashlib.sha256(f.read()).hexdigest()
            except OSError:
                files[name] = None
    found.append(files)
print(json.dumps(found))
"""


def read_sides(fuse, *tops):
    """files_below of each top, read by a child process: a FUSE driver lost in a broken chain
    is killed after a while rather than holding the replay for ever. None when it was."""
    reader = subprocess.Popen([sys.executable, "-c", READER] + list(tops), stdout=subprocess.PIPE, text=True)
    try:
        out, _ = reader.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        if fuse:
            fuse.process.kill()
        reader.kill()
        reader.communicate()
        return None
    return json.loads(out) if reader.returncode == 0 else None


def read_fat(image, top):
    """files_below of `top` on a FAT image, by mtools, file by file: a file whose chain is
    broken reads as None (mtools gives up on it), and the files after it are still read."""
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    try:
        listing = subprocess.run(["mdir", "-/", "-b", "-a", "-i", image, "::/" + top], env=env, timeout=120,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                 errors="surrogateescape")
    except subprocess.TimeoutExpired:
        return None
    files = {}
    with tempfile.TemporaryDirectory(dir="/var/tmp") as scratch:
        copy = os.path.join(scratch, "file")
        for path in listing.stdout.splitlines():
            if not path.startswith("::/") or path.endswith("/"):
                continue
            name = path.rsplit("/", 1)[1]
            try:
                done = subprocess.run(["mcopy", "-n", "-i", image, path, copy], env=env, timeout=60,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                with open(copy, "rb") as f:
                    files[name] = hashlib.sha256(f.read()).hexdigest() if done.returncode == 0 else None
            except (OSError, subprocess.TimeoutExpired):
                files[name] = None
            if os.path.exists(copy):
                os.unlink(copy)
    return files


def read_exfat(image, top):
    """files_below of `top` on an exFAT image, read as the kernel's driver reads it: a file's
    entry set (file, stream, names) is taken where it is whole, and an entry that belongs to no
    set (the second half of a set whose first half a cut kept from being written) is passed
    over. exfat-fuse is no judge here: it refuses a whole folder at such an entry ("unknown
    entry type 0xc0"), where the kernel's driver and fsck.exfat pass over it."""
    with open(image, "rb") as f:
        data = f.read()
    sector = 1 << data[108]
    cluster = sector << data[109]
    fat_at = struct.unpack_from("<I", data, 80)[0] * sector
    heap_at = struct.unpack_from("<I", data, 88)[0] * sector
    clusters = struct.unpack_from("<I", data, 92)[0]
    root = struct.unpack_from("<I", data, 96)[0]

    def chain_bytes(first, length, contiguous):
        """The bytes of a chain of clusters, or None where the chain breaks off."""
        out = bytearray()
        at, seen = first, 0
        while len(out) < length:
            if not 2 <= at < clusters + 2 or seen > clusters:
                return None
            start = heap_at + (at - 2) * cluster
            out += data[start:start + cluster]
            seen += 1
            at = at + 1 if contiguous else struct.unpack_from("<I", data, fat_at + 4 * at)[0]
        return bytes(out[:length])

    def entries(folder_bytes):
        """(name, is_folder, first cluster, length, valid length, contiguous) of each whole set."""
        found = []
        slots = [folder_bytes[i:i + 32] for i in range(0, len(folder_bytes) - 31, 32)]
        i = 0
        while i < len(slots):
            kind = slots[i][0]
            if kind == 0:
                break
            if kind != 0x85 or i + 2 >= len(slots) or slots[i + 1][0] != 0xC0:
                i += 1
                continue
            secondaries = slots[i][1]
            stream = slots[i + 1]
            name_length = stream[3]
            names = slots[i + 2:i + 1 + secondaries]
            if len(names) != secondaries - 1 or any(n[0] != 0xC1 for n in names) or len(names) * 15 < name_length:
                i += 1
                continue
            name = b"".join(n[2:32] for n in names).decode("utf-16-le", "replace")[:name_length]
            found.append((name, bool(struct.unpack_from("<H", slots[i], 4)[0] & 0x10),
                          struct.unpack_from("<I", stream, 20)[0], struct.unpack_from("<Q", stream, 24)[0],
                          struct.unpack_from("<Q", stream, 8)[0], bool(stream[1] & 2)))
            i += 1 + secondaries
        return found

    def folder_bytes(first, length=None, contiguous=False):
        if length is None:  # the root: its chain to the end
            out, at, seen = bytearray(), first, 0
            while 2 <= at < clusters + 2 and seen <= clusters:
                start = heap_at + (at - 2) * cluster
                out += data[start:start + cluster]
                seen += 1
                at = struct.unpack_from("<I", data, fat_at + 4 * at)[0]
            return bytes(out)
        return chain_bytes(first, length, contiguous) or b""

    files = {}

    def walk(content, path):
        for name, is_folder, first, length, valid, contiguous in entries(content):
            if is_folder:
                walk(folder_bytes(first, length, contiguous), path + [name])
            elif path[:len(wanted)] == wanted:
                body = chain_bytes(first, length, contiguous) if length else b""
                if body is not None and valid < length:
                    body = body[:valid] + bytes(length - valid)
                files[name] = None if body is None else hashlib.sha256(body).hexdigest()

    wanted = [top]
    walk(folder_bytes(root), [])
    return files


def judge_card_state(card, card_image, disk_image, card_is_source, manifest, mounts, second, driver, op):
    """Letters of what the state breaks: a, b as before, by content; n a complete photo under
    another name (its 8.3 alias); f FAT32's fsck finds errors; e e2fsck;
    m a side not mounting or not readable; t temporaries left by the cut (not a fault: the next
    run's); for a second run: L a photo lost, T a temporary left after Success, M one moved as a
    photo, S a run that ended otherwise than in Success."""
    broken = set()
    if card == "exfat":
        run("fsck.exfat", "-y", card_image, check=False)
    elif run("fsck.vfat", "-n", card_image, check=False).returncode != 0:
        broken.add("f")
    card_at, disk_at = os.path.join(mounts, "c"), os.path.join(mounts, "d")
    if run("mount", "-o", "loop", disk_image, disk_at, check=False).returncode != 0:
        return {"m"}
    try:
        source, destination = (card_at, disk_at) if card_is_source else (disk_at, card_at)
        # Each card as the cut left it (exFAT after its repair), read by a reader that passes
        # over what a cut leaves half written as the kernel's driver does: mtools for FAT32
        # (fusefat stops listing a folder at a long name whose short entry the cut kept from
        # being written), read_exfat for exFAT (exfat-fuse refuses a folder holding half an
        # entry set).
        try:
            on_card = read_fat(card_image, "photos" if card_is_source else "out") if card == "fat32" \
                else read_exfat(card_image, "photos" if card_is_source else "out")
        except (struct.error, IndexError, ValueError):
            on_card = None
        on_disk = read_sides(None, os.path.join(disk_at, "out" if card_is_source else "photos"))
        if on_card is None or on_disk is None:
            sides = None
        else:
            sides = [on_card, on_disk[0]] if card_is_source else [on_disk[0], on_card]
        if sides is None:
            return broken | {"m"}
        left, arrived = sides
        # By content: a cut mid-rename on FAT32 may leave a complete photo under its 8.3 alias.
        there = set(left.values()) | set(arrived.values())
        originals = set(manifest.values())
        if any(digest not in there for digest in originals):
            broken.add("a")
        for name, digest in arrived.items():
            if is_temporary(name):
                broken.add("t")
            elif digest not in originals:
                broken.add("b")
            elif manifest.get(name) != digest:
                broken.add("n")
        if any(is_temporary(name) for name in left):
            broken.add("t")
        if second:
            # fusefat cannot write where a chain is broken: the second runs go on the repaired card.
            if card == "fat32":
                run("fsck.vfat", "-a", "-w", card_image, check=False)
            fuse = FuseMount(card, card_image, card_at, writable=True)
            try:
                broken |= second_runs(fuse, source, destination, card_at, disk_at, manifest, driver, op) \
                    if fuse.mounted else {"m"}
            finally:
                fuse.close()
    finally:
        run("umount", disk_at, check=False)
    if run("e2fsck", "-fn", disk_image, check=False).returncode != 0:
        broken.add("e")
    return broken


def second_runs(fuse, source, destination, card_at, disk_at, manifest, driver, op):
    """The same move again, then a Mix of the whole card onto the disk, by the host's build."""
    broken = set()
    same = [driver, "split", os.path.join(source, "photos"), os.path.join(destination, "out"), "50"] if op == "split" \
        else [driver, "mix", os.path.join(source, "photos"), os.path.join(destination, "out")]
    for command in (same, [driver, "mix", card_at, os.path.join(disk_at, "back")]):
        if not os.path.exists(command[2]):
            continue
        driver_run = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            out, _ = driver_run.communicate(timeout=300)
        except subprocess.TimeoutExpired:
            # A FUSE driver lost in a broken chain holds the run: it goes first.
            fuse.process.kill()
            driver_run.kill()
            out, _ = driver_run.communicate()
            driver_run.returncode = 1
        if driver_run.returncode != 0 or "Success" not in out:
            broken.add("S")
            print("  second runs: %s ended otherwise than in Success: %s"
                  % (" ".join(command[1:]), " | ".join(out.strip().splitlines()[-3:])))
            return broken | lost_or_moved(card_at, disk_at, manifest, False)
    return broken | lost_or_moved(card_at, disk_at, manifest, True)


def lost_or_moved(card_at, disk_at, manifest, succeeded):
    broken = set()
    everything = {}
    for top in (card_at, disk_at):
        for path, digest in all_files(top).items():
            everything.setdefault(digest, []).append(os.path.join(top, path))
            name = os.path.basename(path)
            if is_temporary(name) and succeeded:
                broken.add("T")
                print("  second runs: a temporary left after Success: %s" % os.path.join(top, path))
            if is_temporary(name) and path.startswith("back" + os.sep):
                broken.add("M")
                print("  second runs: a temporary moved as a photo: %s" % os.path.join(top, path))
    lost = [name for name, digest in manifest.items() if digest not in everything]
    if lost:
        broken.add("L")
        print("  second runs: lost %s" % " ".join(lost))
    return broken


def card_main(args, manifest, entries, sector_size):
    rng = random.Random(args.seed)
    card_index = 1 if args.card_side == "onto" else 0
    card_start, disk_start = PART_STARTS[card_index], PART_STARTS[1 - card_index]
    writes = [i for i, e in enumerate(entries) if is_write(e)]
    flushes = [i for i, e in enumerate(entries) if e[2] & FLUSH]
    card_writes = [i for i in writes if partition_of(entries[i], card_start)]
    # Cut points: the start, flushes, and the card's writes; half of them for each model.
    budget = max(args.states - 1, 4)
    def sample(items, n):
        return items if len(items) <= n else sorted(rng.sample(items, n))
    cuts = [(-1, "nocache")]
    cuts += [(k, "nocache") for k in sample(flushes, budget // 6)]
    cuts += [(k, "nocache") for k in sample(card_writes, budget // 2 - budget // 6)]
    if card_writes:
        cuts += [(rng.choice(card_writes), "cache") for _ in range(budget + 1 - len(cuts))]
    cuts.sort()
    seconds = set(rng.sample(range(len(cuts)), min(args.second_runs, len(cuts))))

    work = tempfile.mkdtemp(prefix="vlirn-powercut-", dir="/var/tmp")
    mounts = os.path.join(work, "mnt")
    for name in ("c", "d"):
        os.makedirs(os.path.join(mounts, name))
    log = open(args.log, "rb")

    def partition_image(path, start):
        with open(args.base, "rb") as base, open(path, "wb") as out:
            base.seek(start * 512)
            out.write(base.read(PART_SECTORS * 512))

    def apply(image, entry, start):
        sector, sectors, _, data = entry
        log.seek(data)
        image.seek((sector - start) * sector_size)
        image.write(log.read(sectors * sector_size))

    card_flushed, disk_ahead = os.path.join(work, "card-flushed.img"), os.path.join(work, "disk-ahead.img")
    card_state, disk_state = os.path.join(work, "card.img"), os.path.join(work, "disk.img")
    partition_image(card_flushed, card_start)
    partition_image(disk_ahead, disk_start)
    tally = {letter: 0 for letter in "abfemntLTMS"}
    by_model = {"nocache": 0, "cache": 0}
    lost_by_model = {"nocache": 0, "cache": 0}
    examples = []
    second_bad = 0
    try:
        flushed = open(card_flushed, "r+b")
        ahead = open(disk_ahead, "r+b")
        pending = []   # the card's writes since its last flush
        done_card = -1  # entries applied to the card's flushed image and pending
        done_disk = -1  # entries applied to ext4
        for number, (k, model) in enumerate(cuts):
            while done_card < k:
                done_card += 1
                entry = entries[done_card]
                if entry[2] & FLUSH:
                    for earlier in pending:
                        apply(flushed, earlier, card_start)
                    pending = []
                if is_write(entry) and partition_of(entry, card_start):
                    pending.append(entry)
            # ext4: up to the program's next flush of the card.
            upto = next((f for f in flushes if f > k), len(entries) - 1)
            while done_disk < upto:
                done_disk += 1
                entry = entries[done_disk]
                if is_write(entry) and partition_of(entry, disk_start):
                    apply(ahead, entry, disk_start)
            flushed.flush()
            ahead.flush()
            shutil.copyfile(card_flushed, card_state)
            shutil.copyfile(disk_ahead, disk_state)
            with open(card_state, "r+b") as cut:
                for earlier in pending:
                    if model == "nocache" or earlier[2] & FUA or rng.random() < 0.5:
                        apply(cut, earlier, card_start)
            if args.keep:
                shutil.copyfile(card_state, card_state + ".raw")
            broken = judge_card_state(args.card, card_state, disk_state, args.card_side == "off", manifest, mounts,
                                      number in seconds, args.driver, args.op)
            if args.keep and broken & {"a", "b", "L", "T", "M"} and len(os.listdir(args.keep)) < 4:
                shutil.copyfile(card_state + ".raw", os.path.join(args.keep, "card-%d-%s.img" % (k, model)))
                shutil.copyfile(disk_ahead, os.path.join(args.keep, "disk-%d-%s.img" % (k, model)))
            by_model[model] += 1
            if "a" in broken:
                lost_by_model[model] += 1
            if number in seconds and broken & {"L", "T", "M", "m"}:
                second_bad += 1
            for letter in broken:
                tally[letter] += 1
            if broken - {"t", "f", "n"} and len(examples) < 5:
                examples.append("%s cut after entry %d of %d: %s" % (model, k, len(entries), "".join(sorted(broken))))
        flushed.close()
        ahead.close()
    finally:
        log.close()
        shutil.rmtree(work, ignore_errors=True)
    checked = sum(by_model.values())
    print("log: %d entries (%d writes, %d of them the card's; %d flushes); %d crash states checked "
          "(%d with no write cache, %d with a write cache), %d with second runs"
          % (len(entries), len(writes), len(card_writes), len(flushes), checked, by_model["nocache"], by_model["cache"],
             len(seconds)))
    print("states breaking (a) an original lost: %d (no cache %d, cache %d), (b) a wrong file under a real name: %d; "
          "not mounting: %d; fsck.vfat errors: %d; e2fsck errors: %d; temporaries left by the cut: %d; "
          "a complete photo under another name: %d"
          % (tally["a"], lost_by_model["nocache"], lost_by_model["cache"], tally["b"], tally["m"], tally["f"], tally["e"],
             tally["t"], tally["n"]))
    print("second runs: a photo lost: %d, a temporary left after Success: %d, one moved as a photo: %d, "
          "ended otherwise than in Success: %d" % (tally["L"], tally["T"], tally["M"], tally["S"]))
    for line in examples:
        print("  " + line)
    print("row: %d | %d | %d | %d | %d | %d | %d | %d | %d | %d | %d of %d"
          % (len(card_writes), len(flushes), checked, lost_by_model["nocache"], lost_by_model["cache"], tally["b"],
             tally["t"], tally["f"], tally["m"], tally["e"], len(seconds) - second_bad, len(seconds)))
    if args.expect_broken:
        if tally[args.expect_broken] == 0:
            print("negative control: no state broke (%s), though it should have" % args.expect_broken)
            return 1
        print("negative control: %d states broke (%s), as they should" % (tally[args.expect_broken], args.expect_broken))
        return 0
    return 0 if not (tally["a"] or tally["b"] or tally["m"] or tally["e"] or tally["L"] or tally["T"] or tally["M"]) else 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("base")
    parser.add_argument("log")
    parser.add_argument("final")
    parser.add_argument("manifest")
    parser.add_argument("--states", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--expect-broken", default="")
    parser.add_argument("--card", choices=("fat32", "exfat"))
    parser.add_argument("--card-side", choices=("onto", "off"))
    parser.add_argument("--op", default="mix")
    parser.add_argument("--driver")
    parser.add_argument("--second-runs", type=int, default=8)
    parser.add_argument("--keep", help="a folder to keep the states that break a check in")
    args = parser.parse_args()
    with open(args.manifest) as f:
        manifest = json.load(f)
    entries, sector_size = read_log(args.log)
    if args.card:
        return card_main(args, manifest, entries, sector_size)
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
