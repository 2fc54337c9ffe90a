"""What the benchmarks' child processes share: a ReleaseProcessor against
the tests' loopback metadata service, with a console that writes nowhere,
and the process's peak memory. A child runs our side alone, so that its
peak memory is its own."""
import os
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT), str(ROOT / "tests"), str(ROOT / "tests" / "processor")]


def quiet_processor(workspace, announce, fill):
    """(processor, service): `fill(catalogue)` lists the titles the service knows."""
    from rich.console import Console
    from catalogue import write_config
    from loopback_service import Catalogue, FakeService
    import core.cinezo
    import core.processor
    service = FakeService()
    core.cinezo.base_url, core.cinezo.WEB_BASE_URL = service.api_root, service.web_root
    fill(Catalogue(service))
    core.processor.console = Console(file=open(os.devnull, "w"), force_terminal=True, width=148)
    workspace = Path(workspace)
    processor = core.processor.ReleaseProcessor(
        config_path=write_config(workspace.parent / "conf", workspace, announce=announce))
    return processor, service


def peak_kib():
    # VmHWM, not ru_maxrss: the latter keeps the parent's peak from before exec.
    with open("/proc/self/status") as status:
        return next(line.split()[1] for line in status if line.startswith("VmHWM:"))
