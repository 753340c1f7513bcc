#!/usr/bin/python3
"""A card that lies, for the tests: one file, "card", of SHOWN bytes, served from a backing
file of REAL bytes. Writes past REAL wrap round and overwrite what was written before, as on a
fake high-capacity stick; no error is ever given. With --flip, a read whose bytes hold the
marker VLIRN-FLIP-ON-READ comes back with one byte changed (what is stored stays right), as
from a failing card. With --rate N, writes go no faster than N bytes a second, as to a slow
stick. Mounted with direct_io, so that what is read comes from here.

    fake_card.py MOUNTPOINT BACKING SHOWN REAL [--flip] [--rate N]
"""
import errno
import os
import stat
import sys
import time

import pyfuse3
import trio

MARKER = b"VLIRN-FLIP-ON-READ"
CARD_INODE = pyfuse3.ROOT_INODE + 1
CARD_NAME = b"card"


class FakeCard(pyfuse3.Operations):
    def __init__(self, backing, shown, real, flip, rate):
        super().__init__()
        self.fd = os.open(backing, os.O_RDWR | os.O_CREAT, 0o600)
        os.ftruncate(self.fd, real)
        self.shown, self.real, self.flip, self.rate = shown, real, flip, rate
        self.ready = 0.0  # when the slow card is done with the writes it has taken

    def _attributes(self, inode):
        entry = pyfuse3.EntryAttributes()
        entry.st_ino = inode
        if inode == pyfuse3.ROOT_INODE:
            entry.st_mode = stat.S_IFDIR | 0o755
            entry.st_nlink = 2
        else:
            entry.st_mode = stat.S_IFREG | 0o600
            entry.st_nlink = 1
            entry.st_size = self.shown
        entry.st_blksize = 4096
        entry.st_blocks = entry.st_size // 512
        entry.attr_timeout = entry.entry_timeout = 300
        return entry

    async def getattr(self, inode, ctx=None):
        if inode not in (pyfuse3.ROOT_INODE, CARD_INODE):
            raise pyfuse3.FUSEError(errno.ENOENT)
        return self._attributes(inode)

    async def lookup(self, parent, name, ctx=None):
        if parent != pyfuse3.ROOT_INODE or name != CARD_NAME:
            raise pyfuse3.FUSEError(errno.ENOENT)
        return self._attributes(CARD_INODE)

    async def setattr(self, inode, attr, fields, fh, ctx):
        return self._attributes(inode)  # its size is what it claims, whatever is asked

    async def opendir(self, inode, ctx):
        return inode

    async def readdir(self, fh, start, token):
        if start == 0:
            pyfuse3.readdir_reply(token, CARD_NAME, self._attributes(CARD_INODE), 1)

    async def open(self, inode, flags, ctx):
        if inode != CARD_INODE:
            raise pyfuse3.FUSEError(errno.EISDIR)
        return pyfuse3.FileInfo(fh=inode, direct_io=True)

    def _pieces(self, offset, size):
        """(place in the backing file, length) for each piece of a request, wrapped round."""
        while size > 0:
            at = offset % self.real
            length = min(size, self.real - at)
            yield at, length
            offset += length
            size -= length

    async def read(self, fh, offset, size):
        size = max(0, min(size, self.shown - offset))
        data = b"".join(os.pread(self.fd, length, at) for at, length in self._pieces(offset, size))
        if self.flip and MARKER in data:
            data = bytes([data[0] ^ 0xFF]) + data[1:]
        return data

    async def write(self, fh, offset, data):
        if self.rate:
            now = time.monotonic()
            self.ready = max(self.ready, now) + len(data) / self.rate
            await trio.sleep(self.ready - now)
        done = 0
        for at, length in self._pieces(offset, len(data)):
            os.pwrite(self.fd, data[done:done + length], at)
            done += length
        return len(data)

    async def fsync(self, fh, datasync):
        pass

    async def flush(self, fh):
        pass

    async def release(self, fh):
        pass

    async def releasedir(self, fh):
        pass

    async def statfs(self, ctx):
        info = pyfuse3.StatvfsData()
        info.f_bsize = info.f_frsize = 4096
        info.f_blocks = self.shown // 4096
        info.f_namemax = 255
        return info


def main():
    mountpoint, backing, shown, real = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    extra = sys.argv[5:]
    rate = int(extra[extra.index("--rate") + 1]) if "--rate" in extra else 0
    card = FakeCard(backing, shown, real, "--flip" in extra, rate)
    options = set(pyfuse3.default_options)
    options.update({"fsname=fake_card", "allow_other"})
    options.discard("default_permissions")
    pyfuse3.init(card, mountpoint, options)
    try:
        trio.run(pyfuse3.main)
    finally:
        pyfuse3.close(unmount=True)


if __name__ == "__main__":
    main()
