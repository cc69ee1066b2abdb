"""Fixtures of the Python tests; vorn_testing.py holds the helpers and
describes the environment the tests run in."""

import pytest

import vorn_testing


@pytest.fixture(scope="session")
def tool():
    """``(path, format_version)`` of the vorn tool."""
    return vorn_testing.find_tool()
