#!/usr/bin/python3
"""An RTSP peer for the SDK's codec tests, on gst-rtsp-server.

Serves a live A-law test tone at rtsp://127.0.0.1:PORT/test, listening on 127.0.0.1 at
a port of the kernel's choosing, which it prints as the first line of standard output.
"""
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402


def main():
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch("( audiotestsrc is-live=1 ! audio/x-raw,rate=8000,channels=1 "
                       "! alawenc ! rtppcmapay name=pay0 )")
    factory.set_shared(True)
    server.get_mount_points().add_factory("/test", factory)
    server.attach(None)
    print(server.get_bound_port(), flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
