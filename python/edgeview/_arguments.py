"""The package's argument rules: array-likes into arrays, kernels into the library's types
only when every value survives, and the one-line TypeErrors of wrong-typed arguments."""

from __future__ import annotations

import operator

import numpy as np


def _type_name(value) -> str:
    return type(value).__name__


def _picture(function: str, value, dtypes: tuple, what: str = "the picture") -> np.ndarray:
    """value as an array: arrays as they stand, array-likes through numpy.asarray. Plain Python
    numbers (lists of ints) become the first accepted dtype when every value fits exactly."""
    if isinstance(value, np.ndarray):
        return value
    try:
        array = np.asarray(value)
    except Exception as error:  # numpy's own reasons, e.g. ragged nested lists
        raise TypeError(f"{function}: {what} must be an array of {_names(dtypes)} "
                        f"(or anything numpy.asarray takes), not {_type_name(value)}: {error}") from None
    if array.dtype.kind not in "biuf":
        raise TypeError(f"{function}: {what} must be an array of {_names(dtypes)}, "
                        f"not {_type_name(value)}" + (f" of {array.dtype}" if hasattr(value, "dtype") else ""))
    if array.dtype not in dtypes and not hasattr(value, "dtype") and not hasattr(value, "__array__") \
            and not hasattr(value, "__array_interface__"):
        array = _kernel(array, dtypes[0], f"{function}: {what}")
    return array


def _names(dtypes) -> str:
    names = [np.dtype(d).name for d in dtypes]
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " or " + names[-1]


_ALL = (np.uint8, np.uint16, np.int32, np.float32, np.float64)
_ALL = tuple(np.dtype(d) for d in _ALL)
_U8 = (np.dtype(np.uint8),)


def _out(function: str, out, what: str = "out"):
    if out is not None and not isinstance(out, np.ndarray):
        raise TypeError(f"{function}: {what} must be a numpy array or None, not {_type_name(out)}")
    return out


def _choice(function: str, what: str, value, choices: tuple):
    if not isinstance(value, str):
        listed = ", ".join(repr(c) for c in choices)
        raise TypeError(f"{function}: {what} must be a str ({listed}), not {_type_name(value)}")
    return value


def _count(function: str, what: str, value, accepted: str) -> int:
    if isinstance(value, bool):
        raise TypeError(f"{function}: {what} must be an int ({accepted}), not bool")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{function}: {what} must be an int ({accepted}), not {_type_name(value)}") from None


def _flag(function: str, what: str, value) -> bool:
    if not isinstance(value, (bool, np.bool_, int, np.integer)):
        raise TypeError(f"{function}: {what} must be a bool, not {_type_name(value)}")
    return bool(value)


def _kernel(kernel, dtype, what: str = "kernel") -> np.ndarray:
    """kernel as an array of dtype, refused when that would change any of its values."""
    try:
        array = np.asarray(kernel)
    except Exception:
        array = np.asarray(None)
    dtype = np.dtype(dtype)
    if array.dtype == dtype:
        return array
    if array.dtype.kind not in "biuf":
        typed = f" of {array.dtype}" if isinstance(kernel, np.ndarray) else ""
        raise TypeError(f"{what} must be an array-like of bools, integers or floats, "
                        f"not {_type_name(kernel)}{typed}")
    with np.errstate(all="ignore"):
        if dtype.kind == "i" and array.dtype.kind == "f":
            limits = np.iinfo(dtype)
            fits = np.isfinite(array) & (array >= limits.min) & (array <= limits.max)
            fits &= np.trunc(np.where(fits, array, 0)) == array
            converted = np.where(fits, array, 0).astype(dtype)
        else:
            converted = array.astype(dtype)
            back = converted.astype(array.dtype)
            fits = back == array
            if array.dtype.kind == "f":
                fits |= np.isnan(array) & np.isnan(back)
    if not np.all(fits):
        bad = array[~fits].flat[0]
        raise ValueError(
            f"{what} holds {bad!r}, which {dtype.name} cannot hold exactly; "
            f"convert it to {dtype.name} yourself to choose the rounding"
        )
    return converted


def _float_kernel_type(array) -> type:
    return np.float64 if getattr(array, "dtype", None) == np.float64 else np.float32
