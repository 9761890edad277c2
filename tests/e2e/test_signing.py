"""Signing finished self-extractors with `osslsigncode` and a certificate that `openssl` makes
for the test: the PE checksum the builder writes, the signature verified, the signed program
run and extracting (its end-record check and its walk with the signature after the archive),
the signed file read by `unzip -t`, Python's zipfile and `bsdtar`; a whole-file self-check that
signing breaks, which is why it is an option; and a file changed after signing, which fails its
self-check."""

import re
import subprocess
import zipfile

import pytest

from harness import archives, outcome, sfxfile
from harness.archives import sample_noise, sample_text

HEADER_CORRUPT = ("Tarvek Self-Extractor header corrupt.  Possible cause:  bad disk or file "
                  "transfer error")

TREE = {
    "readme.txt": sample_text(3000, 71),
    "data/noise.bin": sample_noise(20000, 72),
}

# The builds that can be signed, by their builder options: the default, no self-check, and bit
# 11 asked for by its old name.
SIGNABLE = {
    "default": {},
    "no-crc": {"no_crc": True},
    "crc-from-sections": {"crc_from_sections": True},
}

TOOL_TIMEOUT = 60

# osslsigncode's lines about the checksum: one line when the stored one is right, the stored
# and the calculated one with a warning when it is not.
GOOD_CHECKSUM = re.compile(r"^PE checksum\s*: ([0-9A-F]{8})$", re.M)
CALCULATED_CHECKSUM = re.compile(r"^Calculated PE checksum\s*: ([0-9A-F]{8})$", re.M)


def tool(*args, cwd=None):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, cwd=cwd,
                          timeout=TOOL_TIMEOUT)


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    """(key, certificate) of a self-signed code-signing certificate made for this run."""
    folder = tmp_path_factory.mktemp("certificate")
    key, cert = folder / "key.pem", folder / "cert.pem"
    made = tool("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                "-out", cert, "-days", "30", "-subj", "/CN=Tarvek Test Signer",
                "-addext", "extendedKeyUsage=codeSigning")
    assert made.returncode == 0, made.stderr
    return key, cert


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    folder = tmp_path_factory.mktemp("signing")
    source = archives.write_tree(folder / "source", TREE)
    return archives.info_zip(folder / "tree.zip", source)


def sign(certificate, unsigned, signed):
    key, cert = certificate
    result = tool("osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Signed package",
                  "-in", unsigned, "-out", signed)
    assert result.returncode == 0, result.stdout + result.stderr
    return signed


def verify(certificate, path):
    return tool("osslsigncode", "verify", "-CAfile", certificate[1], "-in", path)


def build(wine, scratch, archive, name, **options):
    """An automatic self-extractor that unzips into scratch/target; returns its path."""
    return wine.build_sfx(scratch / (name + ".exe"), archive,
                          folder=wine.to_windows(scratch / "target"), auto=True, **options)


def assert_tree(target):
    assert sorted(p.relative_to(target).as_posix() for p in target.rglob("*") if p.is_file()) \
        == sorted(TREE)
    for name, data in TREE.items():
        assert (target / name).read_bytes() == data, name


@pytest.mark.parametrize("kind", list(SIGNABLE) + ["check-whole-file"])
def test_finished_file_carries_the_checksum_signing_tools_calculate(certificate, wine, scratch,
                                                                    archive, kind):
    # A whole-file self-check covers the checksum field, so that file's checksum stays 0.
    options = SIGNABLE.get(kind, {"check_whole_file": True})
    program = build(wine, scratch, archive, kind, **options)
    stored = sfxfile.SfxFile.load(program).pe_checksum
    report = verify(certificate, program).stdout  # no signature yet: only the checksum counts
    if kind == "check-whole-file":
        assert stored == 0 and CALCULATED_CHECKSUM.search(report)
    else:
        assert GOOD_CHECKSUM.search(report), report
        assert int(GOOD_CHECKSUM.search(report).group(1), 16) == stored != 0


@pytest.mark.parametrize("kind", list(SIGNABLE))
def test_signed_file_verifies_runs_and_stays_a_zip_archive(certificate, wine, out_dir, scratch,
                                                           archive, kind):
    program = sign(certificate, build(wine, scratch, archive, kind, **SIGNABLE[kind]),
                   scratch / (kind + "-signed.exe"))
    checked = verify(certificate, program)
    assert checked.returncode == 0 and "Signature verification: ok" in checked.stdout, \
        checked.stdout + checked.stderr
    assert GOOD_CHECKSUM.search(checked.stdout), "the signer's checksum is stored too"

    # Peers read the archive with the signature after its end record.
    tested = tool("unzip", "-t", program)
    assert tested.returncode == 0, tested.stdout + tested.stderr
    with zipfile.ZipFile(program) as z:
        assert z.testzip() is None
        assert {n: z.read(n) for n in z.namelist() if not n.endswith("/")} == TREE
    unpacked = scratch / "bsdtar"
    unpacked.mkdir()
    listed = tool("bsdtar", "-xf", program, cwd=unpacked)
    assert listed.returncode == 0, listed.stderr
    assert_tree(unpacked)

    # The program finds its end record where the builder put it and walks to it.
    run = outcome.run_sfx(wine, program, out_dir)
    assert outcome.ended_cleanly(run) and outcome.box_texts(run) == []
    assert_tree(scratch / "target")


def test_whole_file_check_fails_after_signing(certificate, wine, out_dir, scratch, archive):
    # Signing rewrites the checksum and the certificate table entry in the NT headers, which a
    # whole-file self-check covers.
    program = sign(certificate, build(wine, scratch, archive, "whole", check_whole_file=True),
                   scratch / "whole-signed.exe")
    assert verify(certificate, program).returncode == 0
    run = outcome.run_sfx(wine, program, out_dir)
    assert outcome.ended_with(run, outcome.EXIT_START_FAILED)
    assert outcome.box_texts(run) == [HEADER_CORRUPT]
    assert not (scratch / "target").exists()


@pytest.mark.parametrize("kind", ["default", "crc-from-sections"])
@pytest.mark.parametrize("where", ["program", "customization-block"])
def test_file_changed_after_signing_fails_its_self_check(certificate, wine, out_dir, scratch,
                                                         archive, kind, where):
    program = sign(certificate, build(wine, scratch, archive, kind, about="About the package",
                                      **SIGNABLE[kind]),
                   scratch / (kind + "-signed.exe"))
    image = sfxfile.SfxFile.load(program)
    if where == "program":
        image.flip(image.field_offset("stored_crc") - 100)  # the stub's data, near its header
    else:
        image.flip(image.customization_offset + 1)
    image.save(program)
    assert verify(certificate, program).returncode != 0
    run = outcome.run_sfx(wine, program, out_dir)
    assert outcome.ended_with(run, outcome.EXIT_START_FAILED)
    assert outcome.box_texts(run) == [HEADER_CORRUPT]
    assert not (scratch / "target").exists()
