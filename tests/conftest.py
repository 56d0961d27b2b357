import gc
import sys

import pytest


def _settle():
    gc.collect()
    gc.collect()


def check_no_leak(func, *args, expect=None, rounds=2000, **kwargs):
    """Call ``func(*args, **kwargs)`` many times and fail if memory blocks or
    the reference counts of the arguments grow.

    ``expect`` is an exception type the call must raise every time (to check
    error paths), or None for calls that must succeed.
    """
    watched = list(args) + list(kwargs.values())

    def once():
        if expect is None:
            func(*args, **kwargs)
        else:
            try:
                func(*args, **kwargs)
            except expect:
                pass
            else:
                raise AssertionError(f"{func!r} did not raise {expect.__name__}")

    for _ in range(50):  # warm caches, interned strings, specialisations
        once()
    _settle()
    refs_before = [sys.getrefcount(a) for a in watched]
    blocks_before = sys.getallocatedblocks()
    for _ in range(rounds):
        once()
    _settle()
    blocks_after = sys.getallocatedblocks()
    refs_after = [sys.getrefcount(a) for a in watched]
    # Arguments such as small ints are shared with the whole interpreter, so
    # their counts may move a little for unrelated reasons; a reference
    # leaked per call moves them by at least `rounds`.
    grown = [after - before for before, after in zip(refs_before, refs_after)]
    assert all(abs(g) < rounds // 4 for g in grown), (
        f"argument reference counts changed: {refs_before} -> {refs_after}"
    )
    # A handful of blocks can move for unrelated reasons; a leak per call
    # shows up as at least `rounds` blocks.
    assert blocks_after - blocks_before < rounds // 4, (
        f"{blocks_after - blocks_before} blocks more after {rounds} calls"
    )


@pytest.fixture
def namespace():
    """The module namespace, restored afterwards to its exact contents and
    key order."""
    import TovrelFrameKit

    ns = vars(TovrelFrameKit)
    saved = list(ns.items())
    yield ns
    ns.clear()
    ns.update(saved)


@pytest.fixture
def keep_sys_modules():
    """Put the module's sys.modules entry back as it was after the test."""
    saved = sys.modules.get("TovrelFrameKit")
    yield
    if saved is None:
        sys.modules.pop("TovrelFrameKit", None)
    else:
        sys.modules["TovrelFrameKit"] = saved


@pytest.fixture
def no_leak():
    return check_no_leak
