"""What Korvane's end-to-end tests, browser tests and benchmarks share:

  paths        where the scripts, the stand-in servers and the binary are
  waiting      deadlines, polling and stopping a process by its pid
  stand_ins    the integration tests' servers on loopback, ready or failed
  certificates a test certificate authority made with openssl
  audio        WAV files made with sox and the private audio server
  settings     a base config.cfg, mail lines, tone sets
  station      korvane in a working directory of its own, its log
  bridge       a GUI page's WebSocket to the bridge
  metrics      one scrape of /metrics

Importing it installs nothing: the e2e harness and the benchmarks put
tests/support on sys.path; the browser harness runs `python3 -m
korvane_support` (see __main__.py) with it on PYTHONPATH."""
