#!/usr/bin/env python3
"""An empty HFS+ volume in an image file, for the kernel's hfsplus to mount read-write.

    make_hfsplus.py IMAGE SIZE_MIB [NAME]

Debian 12 ships no maker of HFS+ volumes. This one writes the least the driver takes: the
volume header (and its copy near the end), no journal, marked cleanly unmounted; the
allocation bitmap; an empty extents overflow B-tree; and a catalog B-tree whose one leaf
holds the root folder and its thread. Case-insensitive, as a Mac formats it by default. The
driver makes the rest (its private folder) at its first read-write mount.
"""
import struct
import sys
import time

BLOCK = 4096
NODE = 4096
ROOT_PARENT, ROOT = 1, 2
FIRST_USER_ID = 16
UNMOUNTED = 1 << 8
BIG_KEYS, VARIABLE_INDEX_KEYS = 2, 4


def mac_time():
    return int(time.time()) + 2082844800  # seconds since 1904


def unicode_name(text):
    encoded = text.encode("utf-16-be")
    return struct.pack(">H", len(encoded) // 2) + encoded


def fork(start, blocks):
    # logical size, clump size, total blocks, then eight extents (start, count)
    extents = struct.pack(">II", start, blocks) + bytes(8 * 7)
    return struct.pack(">QII", blocks * BLOCK, blocks * BLOCK, blocks) + extents


def node(kind, height, records, next_node=0):
    """One B-tree node: its descriptor, its records, and their offsets from the node's end."""
    body = struct.pack(">IIbBHH", next_node, 0, kind, height, len(records), 0)
    offsets = []
    for record in records:
        offsets.append(len(body))
        body += record
    offsets.append(len(body))  # where the free space begins
    tail = b"".join(struct.pack(">H", offset) for offset in reversed(offsets))
    assert len(body) + len(tail) <= NODE
    return body + bytes(NODE - len(body) - len(tail)) + tail


def header_node(depth, root, leaf_records, leaf, nodes, used, max_key, attributes):
    header = struct.pack(">HIIIIHHIIHIBBI", depth, root, leaf_records, leaf, leaf, NODE, max_key, nodes,
                         nodes - used, 0, nodes * NODE, 0, 0, attributes) + bytes(64)
    assert len(header) == 106
    bitmap = bytearray(NODE - 256)  # what is left of the node after the descriptor, two records, four offsets
    for n in range(used):
        bitmap[n // 8] |= 0x80 >> (n % 8)
    return node(1, 0, [header, bytes(128), bytes(bitmap)])


def catalog_leaf(volume_name, now):
    name = unicode_name(volume_name)
    # The root folder, keyed by its parent and its name.
    folder_key = struct.pack(">HI", 6 + len(name) - 2, ROOT_PARENT) + name
    permissions = struct.pack(">IIBBHI", 0, 0, 0, 0, 0o40755, 0)
    folder = struct.pack(">hHII", 1, 0, 0, ROOT) + struct.pack(">5I", now, now, now, now, 0) + permissions
    folder += bytes(32) + struct.pack(">II", 0, 0)
    assert len(folder) == 88
    # Its thread, keyed by its own id and no name, which leads back to the key above.
    thread_key = struct.pack(">HIH", 6, ROOT, 0)
    thread = struct.pack(">hhI", 3, 0, ROOT_PARENT) + name
    return node(-1, 1, [folder_key + folder, thread_key + thread])


def main():
    image, size_mib = sys.argv[1], int(sys.argv[2])
    volume_name = sys.argv[3] if len(sys.argv) > 3 else "photos"
    total = size_mib * 1024 * 1024 // BLOCK
    bitmap_blocks = -(-total // (8 * BLOCK))
    extents_blocks, catalog_blocks = 4, 64
    bitmap_start = 1  # block 0 holds the boot blocks and the volume header
    extents_start = bitmap_start + bitmap_blocks
    catalog_start = extents_start + extents_blocks
    first_free = catalog_start + catalog_blocks
    used = first_free + 1  # and the last block, which holds the header's copy
    now = mac_time()

    bitmap = bytearray(bitmap_blocks * BLOCK)
    for block in list(range(first_free)) + [total - 1]:
        bitmap[block // 8] |= 0x80 >> (block % 8)

    header = struct.pack(">2sHII", b"H+", 4, UNMOUNTED, 0x31302E30)  # last mounted by "10.0"
    header += struct.pack(">IIIIIIIIIIIIIIIQ", 0, now, now, 0, now, 0, 0, BLOCK, total, total - used, first_free,
                          65536, 65536, FIRST_USER_ID, 0, 1)
    header += bytes(32)  # Finder's information
    header += fork(bitmap_start, bitmap_blocks) + fork(extents_start, extents_blocks)
    header += fork(catalog_start, catalog_blocks) + bytes(80) + bytes(80)  # no attributes file, no startup file
    assert len(header) == 512

    extents = header_node(0, 0, 0, 0, extents_blocks * BLOCK // NODE, 1, 10, BIG_KEYS)
    catalog = header_node(1, 1, 2, 1, catalog_blocks * BLOCK // NODE, 2, 516, BIG_KEYS | VARIABLE_INDEX_KEYS)
    catalog += catalog_leaf(volume_name, now)

    with open(image, "wb") as out:
        out.truncate(total * BLOCK)
        out.seek(1024)
        out.write(header)
        out.seek(bitmap_start * BLOCK)
        out.write(bitmap)
        out.seek(extents_start * BLOCK)
        out.write(extents)
        out.seek(catalog_start * BLOCK)
        out.write(catalog)
        out.seek(total * BLOCK - 1024)
        out.write(header)


if __name__ == "__main__":
    main()
