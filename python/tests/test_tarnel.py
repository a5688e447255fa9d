"""The tarnel module: round trips, the method list, errors, file jobs and threads."""

import array
import concurrent.futures
import os
import pathlib
import random
import re
import signal
import subprocess
import sys
import threading

import pytest

import tarnel

PASSWORD = "correct horse"


def sample_text(size):
    words = ("the", "window", "of", "a", "coder", "keeps", "its", "last", "bytes", "and",
             "matches", "them", "again", "Zorvak", "42", "line")
    rng = random.Random(7)
    parts = []
    length = 0
    while length < size:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(3, 12)))
        line += "\r\n" if rng.random() < 0.2 else "\n"
        parts.append(line)
        length += len(line)
    return "".join(parts).encode()[:size]


def sample_binary(size):
    rng = random.Random(11)
    # Every byte value, runs, small integers and noise: what a model and a dictionary meet.
    head = bytes(range(256)) + bytes(300) + b"\xff" * 300
    body = bytearray()
    while len(head) + len(body) < size:
        body += rng.choice([rng.randbytes(rng.randint(1, 64)),
                            bytes([rng.randrange(256)]) * rng.randint(1, 600),
                            array.array("I", range(rng.randint(1, 40))).tobytes()])
    return (head + bytes(body))[:size]


SAMPLES = {
    "text": sample_text(40_000),
    "binary": sample_binary(40_000),
    "empty": b"",
    "one-byte": b"\x00",
}

METHODS = tarnel.methods()
DECODABLE = [m for m in METHODS if m.can_decode]


def password_for(method):
    return PASSWORD if method.needs_password else None


# ---- The method list ------------------------------------------------------------------------

def test_the_list_without_headings_holds_only_methods_in_list_order():
    assert METHODS and all(not m.is_heading and m.alias for m in METHODS)
    assert [m.index for m in METHODS] == sorted(m.index for m in METHODS)
    everything = tarnel.methods(headings=True)
    assert [m for m in everything if not m.is_heading] == METHODS
    assert [m.index for m in everything] == list(range(len(everything)))
    headings = [m for m in everything if m.is_heading]
    assert headings and all(m.alias == "" and not m.can_encode and not m.can_decode
                            for m in headings)


def test_the_list_tells_what_each_method_can_do():
    by_alias = {m.alias: m for m in METHODS}
    assert by_alias["lzss"].name == "LZSS"
    assert by_alias["xor"].needs_password and by_alias["addsub"].needs_password
    assert not by_alias["lzss"].needs_password
    assert by_alias["nibble"].can_encode and not by_alias["nibble"].can_decode
    assert all(m.can_encode for m in METHODS)


@pytest.mark.parametrize("name", ["LZSS", "lzss", "LzSs", "rle method 1", "RLE1", "Add/Sub"])
def test_a_method_is_found_by_text_or_alias_in_any_case(name):
    method = tarnel.method(name)
    assert name.lower() in (method.name.lower(), method.alias)
    assert tarnel.method(method.index) == method == tarnel.method(method)


def test_the_version_is_the_projects():
    assert re.fullmatch(r"\d+\.\d+\.\d+", tarnel.__version__)
    expected = os.environ.get("TARNEL_EXPECTED_VERSION")
    if expected:
        assert tarnel.__version__ == expected


# ---- Round trips ----------------------------------------------------------------------------

@pytest.mark.parametrize("kind", SAMPLES)
@pytest.mark.parametrize("method", DECODABLE, ids=lambda m: m.alias)
def test_every_method_gives_its_input_back(method, kind):
    data = SAMPLES[kind]
    coded = tarnel.encode(method.alias, data, password=password_for(method))
    assert type(coded) is bytes
    assert tarnel.decode(method.alias, coded, password=password_for(method)) == data


@pytest.mark.parametrize("method", METHODS, ids=lambda m: m.alias)
def test_every_way_of_naming_a_method_codes_the_same(method):
    data = SAMPLES["text"][:5000]
    password = password_for(method)
    expected = tarnel.encode(method.alias, data, password)
    for name in (method.name, method.name.upper(), method.alias.upper(), method.index, method):
        assert tarnel.encode(name, data, password) == expected


def test_a_method_without_a_decoder_still_encodes():
    coded = tarnel.encode("nibble", b"\x12\xab")
    assert coded
    with pytest.raises(tarnel.NoSuchDirection):
        tarnel.decode("nibble", coded)


def strided(data):
    spread = bytearray(2 * len(data))
    spread[::2] = data
    return memoryview(spread)[::2]


@pytest.mark.parametrize("wrap", [bytearray, memoryview, lambda b: array.array("B", b), strided],
                         ids=["bytearray", "memoryview", "array", "strided-memoryview"])
def test_any_bytes_like_object_codes_as_its_bytes(wrap):
    data = SAMPLES["text"][:3000]
    expected = tarnel.encode("lzss", data)
    assert tarnel.encode("lzss", wrap(data)) == expected
    assert tarnel.decode("lzss", wrap(expected)) == data


def test_a_password_as_str_is_its_utf8_bytes():
    data = SAMPLES["binary"][:2000]
    assert (tarnel.encode("xor", data, "pässword") ==
            tarnel.encode("xor", data, "pässword".encode()) ==
            tarnel.encode("xor", data, bytearray("pässword".encode())))
    assert tarnel.encode("xor", data, "one") != tarnel.encode("xor", data, "two")


def test_the_match_finding_threads_give_the_same_bytes():
    # Longer than one chunk of the parallel match finder, so that several workers take part.
    data = sample_text(3 << 20)
    for alias in ("lzss", "lzari", "lzhuf"):
        single = tarnel.encode(alias, data)
        assert tarnel.encode(alias, data, threads=4) == single
        assert tarnel.decode(alias, single) == data


# ---- Errors ---------------------------------------------------------------------------------

@pytest.mark.parametrize("call, error, builtin", [
    (lambda: tarnel.encode("no such method", b"x"), tarnel.UnknownMethod, LookupError),
    (lambda: tarnel.encode("-- Compression --", b"x"), tarnel.UnknownMethod, LookupError),
    (lambda: tarnel.encode(0, b"x"), tarnel.UnknownMethod, LookupError),
    (lambda: tarnel.encode(10_000, b"x"), tarnel.UnknownMethod, LookupError),
    (lambda: tarnel.encode(-1, b"x"), tarnel.UnknownMethod, LookupError),
    (lambda: tarnel.method("lz"), tarnel.UnknownMethod, LookupError),
    (lambda: tarnel.decode("nibble", b"12"), tarnel.NoSuchDirection, ValueError),
    (lambda: tarnel.encode("xor", b"secret"), tarnel.PasswordNeeded, ValueError),
    (lambda: tarnel.encode("addsub", b"secret", ""), tarnel.PasswordNeeded, ValueError),
    (lambda: tarnel.decode("xor", b"secret", b""), tarnel.PasswordNeeded, ValueError),
    (lambda: tarnel.decode("hex", b"not hex at all"), tarnel.MalformedInput, None),
    (lambda: tarnel.decode("lzari", tarnel.encode("lzari", SAMPLES["text"])[:500]),
     tarnel.MalformedInput, None),
    (lambda: tarnel.decode("arith", b"\x01"), tarnel.MalformedInput, None),
    (lambda: tarnel.decode("lzss", tarnel.encode("lzss", SAMPLES["text"]), output_limit=1000),
     tarnel.OutputLimit, None),
])
def test_failures_raise_the_class_of_their_status(call, error, builtin):
    with pytest.raises(error) as caught:
        call()
    assert isinstance(caught.value, tarnel.Error)
    if builtin:
        assert isinstance(caught.value, builtin)
    assert str(caught.value)
    assert isinstance(caught.value.status, int) and caught.value.status > 0


def test_the_error_classes_have_their_own_statuses():
    classes = [getattr(tarnel, name) for name in dir(tarnel)
               if isinstance(getattr(tarnel, name), type)
               and issubclass(getattr(tarnel, name), tarnel.Error)]
    assert tarnel.Error in classes and len(classes) >= 10
    for name in ("MalformedInput", "PasswordNeeded", "UnknownMethod", "FileRefused",
                 "FileExists", "NoSuchDirection", "OutputLimit", "OutOfMemory"):
        assert issubclass(getattr(tarnel, name), tarnel.Error)
    assert issubclass(tarnel.FileExists, FileExistsError)


@pytest.mark.parametrize("call, error", [
    (lambda: tarnel.encode("lzss", "a str is not bytes"), TypeError),
    (lambda: tarnel.encode("lzss", None), TypeError),
    (lambda: tarnel.encode(1.5, b""), TypeError),
    (lambda: tarnel.encode(True, b""), TypeError),
    (lambda: tarnel.encode("xor", b"x", 42), TypeError),
    (lambda: tarnel.encode("xor", b"x", "zero\0byte"), ValueError),
    (lambda: tarnel.encode("lzss", b"x", threads=-1), ValueError),
    (lambda: tarnel.decode("lzss", b"x", output_limit=0), ValueError),
    (lambda: tarnel.encode_file("lzss", "a\0b", "c"), ValueError),
])
def test_arguments_of_the_wrong_kind_are_refused(call, error):
    with pytest.raises(error):
        call()


# ---- File jobs ------------------------------------------------------------------------------

@pytest.fixture
def text_file(tmp_path):
    path = tmp_path / "notes.txt"
    path.write_bytes(SAMPLES["text"])
    return path


@pytest.mark.parametrize("as_path", [str, pathlib.Path, os.fsencode],
                         ids=["str", "pathlib", "bytes"])
def test_a_file_round_trip(text_file, tmp_path, as_path):
    coded = tmp_path / "notes.lzss"
    result = tarnel.encode_file("LZSS", as_path(text_file), as_path(coded))
    assert result.method == tarnel.method("lzss") and not result.sealed
    assert result.bytes_in == len(SAMPLES["text"]) and result.bytes_out == coded.stat().st_size
    assert os.fsdecode(result.output) == str(coded)
    assert type(result.output) is (bytes if as_path is os.fsencode else str)
    assert coded.read_bytes() == tarnel.encode("lzss", SAMPLES["text"])

    back = tmp_path / "back.txt"
    result = tarnel.decode_file(as_path(coded), as_path(back), method="lzss")
    assert back.read_bytes() == SAMPLES["text"]
    assert result.bytes_out == len(SAMPLES["text"])


def test_without_a_dest_the_name_says_the_method(text_file, tmp_path):
    result = tarnel.encode_file("lzss", text_file)
    assert result.output == str(tmp_path / "notes.txt.lzss")
    text_file.rename(tmp_path / "original.txt")
    result = tarnel.decode_file(tmp_path / "notes.txt.lzss")
    assert result.output == str(text_file) and result.method.alias == "lzss"
    assert text_file.read_bytes() == SAMPLES["text"]


def test_a_sealed_file_decodes_with_the_method_its_header_records(text_file, tmp_path):
    sealed = tmp_path / "notes.sealed"
    result = tarnel.encode_file("dmc", text_file, sealed, seal=True)
    assert result.sealed and result.method.alias == "dmc"
    back = tmp_path / "back.txt"
    result = tarnel.decode_file(sealed, back)
    assert result.sealed and result.method.alias == "dmc"
    assert back.read_bytes() == SAMPLES["text"]


def test_a_damaged_sealed_file_is_refused_and_leaves_no_output(text_file, tmp_path):
    sealed = tmp_path / "notes.sealed"
    tarnel.encode_file("lzss", text_file, sealed, seal=True)
    damaged = bytearray(sealed.read_bytes())
    damaged[len(damaged) // 2] ^= 0x20
    sealed.write_bytes(damaged)
    back = tmp_path / "back.txt"
    with pytest.raises(tarnel.MalformedInput):
        tarnel.decode_file(sealed, back)
    assert not back.exists()


def test_an_existing_dest_is_replaced_only_with_consent(text_file, tmp_path):
    dest = tmp_path / "notes.lzss"
    dest.write_bytes(b"keep me")
    with pytest.raises(tarnel.FileExists) as caught:
        tarnel.encode_file("lzss", text_file, dest)
    assert isinstance(caught.value, FileExistsError)
    assert dest.read_bytes() == b"keep me"
    tarnel.encode_file("lzss", text_file, dest, overwrite=True)
    assert tarnel.decode("lzss", dest.read_bytes()) == SAMPLES["text"]

    with pytest.raises(tarnel.FileExists):
        tarnel.decode_file(dest, text_file)
    assert text_file.read_bytes() == SAMPLES["text"]


def test_a_cipher_file_needs_its_password(text_file, tmp_path):
    coded = tmp_path / "notes.xor"
    with pytest.raises(tarnel.PasswordNeeded):
        tarnel.encode_file("xor", text_file, coded)
    assert not coded.exists()
    tarnel.encode_file("xor", text_file, coded, password=PASSWORD)
    back = tmp_path / "back.txt"
    tarnel.decode_file(coded, back, password=PASSWORD)
    assert back.read_bytes() == SAMPLES["text"]


@pytest.mark.parametrize("make_source, method", [
    (lambda d: d / "missing.txt", "lzss"),
    (lambda d: d, "lzss"),
    (lambda d: d / "notes.txt", None),  # a decode whose method no suffix or header tells
], ids=["missing", "directory", "no-method"])
def test_a_source_that_cannot_be_coded_is_refused(text_file, tmp_path, make_source, method):
    dest = tmp_path / "out"
    with pytest.raises(tarnel.FileRefused) as caught:
        if method:
            tarnel.encode_file(method, make_source(tmp_path), dest)
        else:
            tarnel.decode_file(make_source(tmp_path), dest)
    assert isinstance(caught.value, OSError)
    assert str(caught.value)
    assert not dest.exists()


# ---- Threads --------------------------------------------------------------------------------

def test_methods_on_several_threads_give_the_bytes_of_sequential_calls():
    data = sample_text(1 << 20) + sample_binary(256 << 10)
    aliases = ["lzss", "lzari", "lzhuf", "dmc", "arith", "huffman", "splay", "lzw", "xor", "uu"]
    jobs = [(alias, direction) for alias in aliases for direction in ("encode", "decode")] * 2

    def run(alias, direction):
        password = PASSWORD if tarnel.method(alias).needs_password else None
        coded = tarnel.encode(alias, data, password)
        return coded if direction == "encode" else tarnel.decode(alias, coded, password)

    sequential = [run(alias, direction) for alias, direction in jobs]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        parallel = list(pool.map(lambda job: run(*job), jobs))
    assert parallel == sequential
    assert all(out == data for (_, direction), out in zip(jobs, parallel)
               if direction == "decode")


def test_the_gil_is_released_while_a_job_codes():
    # The worker holds the GIL until the job starts; the main thread can only run again
    # while the job is still coding if the job let the GIL go.
    data = sample_text(8 << 20)
    started = threading.Event()
    finished = []

    def worker():
        started.set()
        tarnel.encode("dmc", data)
        finished.append(True)

    thread = threading.Thread(target=worker)
    thread.start()
    started.wait()
    ran_during_job = not finished
    thread.join()
    assert ran_during_job


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="needs /proc")
def test_ctrl_c_ends_a_job_on_the_main_thread(tmp_path):
    # A sparse source of 256 GiB of zeros: Arithmetic codes it to a few bytes, but not before
    # the test's end, so only the interrupt can end the job.
    source = tmp_path / "zeros"
    with open(source, "wb") as file:
        file.truncate(256 << 30)
    dest = tmp_path / "zeros.arith"
    child = subprocess.Popen(
        [sys.executable, "-c",
         "import sys, tarnel\n"
         "try:\n"
         "    tarnel.encode_file('arith', sys.argv[1], sys.argv[2])\n"
         "except KeyboardInterrupt:\n"
         "    print('interrupted')\n",
         str(source), str(dest)],
        stdout=subprocess.PIPE, text=True)
    try:
        # The job has begun once the child holds the source open.
        descriptors = pathlib.Path(f"/proc/{child.pid}/fd")

        def holds_source():
            try:
                return any(os.path.realpath(fd) == str(source) for fd in descriptors.iterdir())
            except FileNotFoundError:  # a descriptor closed while the list was read
                return False

        while not holds_source():
            assert child.poll() is None, "the job ended before it opened its source"
            threading.Event().wait(0.01)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=120)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0 and out.strip() == "interrupted"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["zeros"]
