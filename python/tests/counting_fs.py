"""An fsspec filesystem that keeps its files in memory and counts what it
fetches, as remote storage would bill it."""

import fsspec


class CountingFile(fsspec.spec.AbstractBufferedFile):
    def _fetch_range(self, start, end):
        self.fs.fetched.append((start, min(end, self.size)))
        return self.fs.store[self.path][start:end]


class CountingFileSystem(fsspec.AbstractFileSystem):
    protocol = "counting"
    root_marker = "/"
    store = {}
    fetched = []

    @classmethod
    def holding(cls, data):
        fs = cls()
        fs.store["/x.vrn"] = data
        fs.fetched.clear()
        return fs

    def info(self, path, **kwargs):
        path = self._strip_protocol(path)
        return {"name": path, "size": len(self.store[path]), "type": "file"}

    def _open(self, path, mode="rb", block_size=None, autocommit=True, cache_options=None,
              **kwargs):
        return CountingFile(self, self._strip_protocol(path), mode, block_size, autocommit,
                            cache_options=cache_options)


fsspec.register_implementation("counting", CountingFileSystem, clobber=True)
