import osterbrook
from osterbrook import _osterbrook


def test_extension_is_stable_abi():
    assert _osterbrook.__file__.endswith(".abi3.so")


def test_registered_names_are_a_fresh_list_in_order():
    names = osterbrook.registered_transform_names()
    assert names[0] == "Resize" and names[-1] == "Normalize" and len(names) == 22
    names.clear()
    assert len(osterbrook.registered_transform_names()) == 22


def test_boundary_returns_the_same_object():
    value = object()
    assert osterbrook.boundary(value) is value
