"""A tiny Parquet writer for test fixtures that no writer at hand makes: required flat columns in one row
group, one uncompressed PLAIN page each, and the footer in Thrift's compact protocol. A column is
(name, kind, values): kind "uuid" (16-byte values, FIXED_LEN_BYTE_ARRAY(16) with the UUID logical
type), "int64" (ints), "double" (floats) or "string" (bytes, BYTE_ARRAY with the UTF8 annotation),
or "struct" (a required group whose values are its member columns, flat and in that form).
Names are written as given (a str in UTF-8, bytes as they are), a repeated one too."""

import struct

_I32, _I64, _BINARY, _LIST, _STRUCT = 5, 6, 8, 9, 12
_PHYSICAL = {"uuid": 7, "int64": 2, "double": 5, "string": 6}


class _Compact:
    def __init__(self):
        self.out = bytearray()
        self.last = [0]

    def _varint(self, n):
        while n >= 0x80:
            self.out.append((n & 0x7F) | 0x80)
            n >>= 7
        self.out.append(n)

    def field(self, fid, ftype):
        delta = fid - self.last[-1]
        if 0 < delta <= 15:
            self.out.append((delta << 4) | ftype)
        else:
            self.out.append(ftype)
            self._varint((fid << 1) ^ (fid >> 15))
        self.last[-1] = fid

    def int(self, fid, ftype, value):
        self.field(fid, ftype)
        self._varint((value << 1) ^ (value >> 63))

    def binary(self, fid, data):
        self.field(fid, _BINARY)
        self._varint(len(data))
        self.out += data

    def begin(self, fid=None):
        if fid is not None:
            self.field(fid, _STRUCT)
        self.last.append(0)

    def end(self):
        self.out.append(0)
        self.last.pop()

    def list(self, fid, element, size):
        assert size < 15
        self.field(fid, _LIST)
        self.out.append((size << 4) | element)

    def element_i32(self, value):
        self._varint((value << 1) ^ (value >> 63))

    def element_binary(self, data):
        self._varint(len(data))
        self.out += data


def _name_bytes(name):
    """A column name as given in bytes (any bytes, UTF-8 or not), or a str in UTF-8."""
    return name if isinstance(name, bytes) else name.encode()


def _plain(kind, values):
    if kind == "uuid":
        assert all(len(v) == 16 for v in values)
        return b"".join(values)
    if kind == "int64":
        return b"".join(struct.pack("<q", v) for v in values)
    if kind == "double":
        return b"".join(struct.pack("<d", v) for v in values)
    return b"".join(struct.pack("<I", len(v)) + v for v in values)


def _leaves(columns, path=()):
    """Every flat column with the path of names down to it."""
    for name, kind, values in columns:
        if kind == "struct":
            yield from _leaves(values, path + (name,))
        else:
            yield path + (name,), kind, values


def _schema_elements(meta, columns):
    for name, kind, values in columns:
        meta.begin()
        if kind == "struct":
            meta.int(3, _I32, 0)  # required
            meta.binary(4, _name_bytes(name))
            meta.int(5, _I32, len(values))
            meta.end()
            _schema_elements(meta, values)
            continue
        meta.int(1, _I32, _PHYSICAL[kind])
        if kind == "uuid":
            meta.int(2, _I32, 16)
        meta.int(3, _I32, 0)  # required
        meta.binary(4, _name_bytes(name))
        if kind == "string":
            meta.int(6, _I32, 0)  # UTF8
        if kind == "uuid":
            meta.begin(10)  # LogicalType
            meta.begin(14)  # UUID
            meta.end()
            meta.end()
        meta.end()


def _element_count(columns):
    return sum(1 + (_element_count(values) if kind == "struct" else 0) for _, kind, values in columns)


def parquet_file(columns):
    leaves = list(_leaves(columns))
    rows = len(leaves[0][2])
    data = bytearray(b"PAR1")
    chunks = []
    for path, kind, values in leaves:
        page = _plain(kind, values)
        header = _Compact()
        header.int(1, _I32, 0)  # DATA_PAGE
        header.int(2, _I32, len(page))
        header.int(3, _I32, len(page))
        header.begin(5)
        header.int(1, _I32, rows)
        header.int(2, _I32, 0)  # PLAIN
        header.int(3, _I32, 3)  # RLE levels (none: required columns)
        header.int(4, _I32, 3)
        header.end()
        header.out.append(0)
        chunks.append((path, _PHYSICAL[kind], len(data), len(header.out) + len(page)))
        data += header.out + page
    meta = _Compact()
    meta.int(1, _I32, 1)
    meta.list(2, _STRUCT, _element_count(columns) + 1)
    meta.begin()
    meta.binary(4, b"schema")
    meta.int(5, _I32, len(columns))
    meta.end()
    _schema_elements(meta, columns)
    meta.int(3, _I64, rows)
    meta.list(4, _STRUCT, 1)
    meta.begin()
    meta.list(1, _STRUCT, len(chunks))
    for path, physical, offset, size in chunks:
        meta.begin()
        meta.int(2, _I64, offset)
        meta.begin(3)
        meta.int(1, _I32, physical)
        meta.list(2, _I32, 1)
        meta.element_i32(0)
        meta.list(3, _BINARY, len(path))
        for name in path:
            meta.element_binary(_name_bytes(name))
        meta.int(4, _I32, 0)  # UNCOMPRESSED
        meta.int(5, _I64, rows)
        meta.int(6, _I64, size)
        meta.int(7, _I64, size)
        meta.int(9, _I64, offset)
        meta.end()
        meta.end()
    meta.int(2, _I64, sum(chunk[3] for chunk in chunks))
    meta.int(3, _I64, rows)
    meta.end()
    meta.out.append(0)
    return bytes(data + meta.out + struct.pack("<I", len(meta.out)) + b"PAR1")
