# Mirelta: build, test and demonstrate the package on a Debian machine.
#   make demo   install what is missing, build, run the sampler on example data
#   make test   install what is missing, build, run the C++ and the R tests
#   make bench  the benchmarks
#   make bench-power  detection against limma on ALL's arrays with a known truth
#   make bench-designs  the same with batches, pairs and three groups

RLIB     = $(CURDIR)/.rlib
BUILD    = $(CURDIR)/build
RSCRIPT  = R_LIBS=$(RLIB) Rscript --no-save --no-restore
# The two parts of debian-packages.txt: what running needs, what developing
# needs as well.
packagesOf = $(shell awk '/^\[/ { part = $$0; next } /^\#/ || NF == 0 { next } \
  part == "[$(1)]" { print }' debian-packages.txt)
RUN_PACKAGES = $(call packagesOf,run)
DEV_PACKAGES = $(call packagesOf,develop)

.PHONY: all deps deps-run install-debian install rlib test test-cpp test-r demo bench bench-stream bench-power bench-designs clean check check-asan check-tsan check-valgrind check-fuzz

all: install

# Install the Debian packages of debian-packages.txt that are not installed:
# deps-run the [run] part, deps both parts.
deps-run:
	@$(MAKE) --no-print-directory install-debian PACKAGES="$(RUN_PACKAGES)"
deps:
	@$(MAKE) --no-print-directory install-debian PACKAGES="$(RUN_PACKAGES) $(DEV_PACKAGES)"
install-debian:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' \
	    || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing Debian packages:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

# The R package, installed into R's default library (as root on Debian the
# site library, /usr/local/lib/R/site-library), so that library(Mirelta)
# works in every session, worker and demo; and into .rlib inside the
# checkout, from which the test targets run the checkout's own code.
install: deps-run rlib
	tools/install-package.sh "$$(env -u R_LIBS -u R_LIBS_USER Rscript -e 'cat(.libPaths()[1])')"

rlib: deps-run
	tools/install-package.sh $(RLIB)

test: deps rlib test-cpp test-r

test-cpp: deps
	cmake -S tests/cpp -B $(BUILD)/cpp -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD)/cpp -j2
	cd $(BUILD)/cpp && ctest --output-on-failure

test-r: deps rlib
	$(RSCRIPT) tools/run-tests.R

demo: install
	$(RSCRIPT) demo/simulated.R
	$(RSCRIPT) demo/all.R

bench: deps rlib
	$(RSCRIPT) bench/bench.R

# ns per draw of the native streams against R's generator, in one run.
bench-stream: rlib
	$(RSCRIPT) bench/stream.R

# Detection on real null arrays with known shifts, against limma: one table,
# also written to bench-out/power.txt (bench/power.R says what it measures),
# then the designs' table (bench-designs).
# Fewer replicates: make bench-power REPS=5; other splits and shifts: SEED=1
REPS = 20
SEED = 0
bench-power: deps rlib
	$(RSCRIPT) bench/power.R $(REPS) $(SEED)
	$(RSCRIPT) bench/power-designs.R $(REPS)

# Detection with batches, pairs and three groups on real arrays, against
# limma with the same design, and a design fit's set-up time: one table, also
# written to bench-out/power-designs.txt (REPS replicates, on 4 workers).
bench-designs: deps rlib
	$(RSCRIPT) bench/power-designs.R $(REPS)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer: the
# package in a library folder of its own, the sanitizer runtime preloaded
# into the unmodified R (R's own allocations are not leak-checked), and the
# C++ tests with leak detection on. Any report fails the target.
SAN_FLAGS = -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
RLIB_ASAN = $(CURDIR)/.rlib-asan
check-asan: deps
	@mkdir -p $(BUILD)
	printf 'CXXFLAGS = -g -O1 $(SAN_FLAGS)\nCXX17FLAGS = -g -O1 $(SAN_FLAGS)\nLDFLAGS = $(SAN_FLAGS)\n' > $(BUILD)/asan.mk
	tools/install-package.sh $(RLIB_ASAN) $(BUILD)/asan.mk
	cmake -S tests/cpp -B $(BUILD)/cpp-asan -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS="$(SAN_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(SAN_FLAGS)" >/dev/null
	cmake --build $(BUILD)/cpp-asan -j2
	cd $(BUILD)/cpp-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure
	LD_PRELOAD="$$(g++ -print-file-name=libasan.so)" \
	  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  R_LIBS=$(RLIB_ASAN) Rscript --no-save --no-restore tools/run-tests.R

# The C++ tests under ThreadSanitizer (clang): the teams of threads.h are
# plain POSIX threads, which the sanitizer follows itself.
TSAN_FLAGS = -fsanitize=thread -g -O1
check-tsan: deps
	cmake -S tests/cpp -B $(BUILD)/cpp-tsan -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$(TSAN_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
	cmake --build $(BUILD)/cpp-tsan -j2
	cd $(BUILD)/cpp-tsan && TSAN_OPTIONS="halt_on_error=1" ctest --output-on-failure

# R's own check of the package as it would be submitted.
check: deps
	rm -rf $(BUILD)/check && mkdir -p $(BUILD)/check
	cd $(BUILD)/check && R CMD build $(CURDIR) && \
	  R CMD check --as-cran --no-manual Mirelta_*.tar.gz

# The native library under libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer, over the recording host of the C++ tests
# (tests/fuzz/fuzz_mirelta.cpp says what it checks). It first replays every
# input kept in tests/fuzz/regressions/, then runs FUZZ_RUNS inputs grown
# from the seeds of tests/fuzz/corpus/ (new inputs go to build/fuzz/corpus,
# and start afresh each time, the committed seeds are not touched); an input
# that breaks a check is written to tests/fuzz/regressions/ and fails the
# target. A longer search: make check-fuzz FUZZ_RUNS=5000000 FUZZ_SEED=7
FUZZ_CXX   = clang++-14
FUZZ_RUNS  = 400000
FUZZ_SEED  = 1
FUZZ_FLAGS = -std=c++17 -g -O1 -ffp-contract=off -fno-fast-math -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
FUZZ_SRC   = $(wildcard src/arrays/*.cpp src/draws/*.cpp src/driver/*.cpp src/moderated/*.cpp) \
  tests/cpp/fake_host.cpp tests/fuzz/fuzz_mirelta.cpp
check-fuzz: deps
	@rm -rf $(BUILD)/fuzz/corpus && mkdir -p $(BUILD)/fuzz/corpus tests/fuzz/regressions
	$(FUZZ_CXX) $(FUZZ_FLAGS) -Iinclude -Isrc/host -Isrc/arrays -Isrc/draws -Isrc/driver \
	  -Isrc/moderated -Isrc/common -Itests/cpp $(FUZZ_SRC) -o $(BUILD)/fuzz/fuzz_mirelta
	@kept=$$(find tests/fuzz/regressions -type f ! -name README.md | sort); \
	n=$$(echo "$$kept" | grep -c . || true); \
	if [ "$$n" -gt 0 ]; then \
	  $(BUILD)/fuzz/fuzz_mirelta $$kept >$(BUILD)/fuzz/replay.log 2>&1 \
	    || { grep -E -A2 '^\*\*\* |ERROR: |runtime error|^SUMMARY|^Running' $(BUILD)/fuzz/replay.log \
	           | head -n 40; \
	         echo "check-fuzz: a kept regression input fails (log: build/fuzz/replay.log)"; exit 1; }; \
	fi; \
	echo "check-fuzz: $$n kept regression inputs replayed"
	@$(BUILD)/fuzz/fuzz_mirelta -runs=$(FUZZ_RUNS) -seed=$(FUZZ_SEED) -max_len=512 \
	  -timeout=30 -print_final_stats=1 -artifact_prefix=tests/fuzz/regressions/ \
	  $(BUILD)/fuzz/corpus tests/fuzz/corpus >$(BUILD)/fuzz/fuzz.log 2>&1 \
	  || { grep -E -A2 '^\*\*\* |ERROR: |runtime error|^SUMMARY|Test unit written' $(BUILD)/fuzz/fuzz.log \
	         | head -n 40; \
	       echo "check-fuzz: FAILED (log: build/fuzz/fuzz.log), input kept in tests/fuzz/regressions/"; \
	       exit 1; }
	@grep -E '^(#[0-9]+.*DONE|Done [0-9]+ runs)' $(BUILD)/fuzz/fuzz.log | tail -n 2
	@echo "check-fuzz: $(FUZZ_RUNS) runs, no failure (log: build/fuzz/fuzz.log)"

# The R tests (the whole of tests/testthat, through tools/run-tests.R: the
# library's native entry and mirelta()) under valgrind's memcheck, against
# the package as `make install` builds it, real interrupts included
# (test-native-interrupts.R sends this R process SIGINT in the middle of
# Gibbs and of chunks: a scratch row lost on the way out is a definite
# leak here). Every process valgrind follows
# writes build/valgrind/memcheck.<pid>.log: R itself and the children it
# forks (parallel::mclapply); programs started by exec (the Rscript workers
# of a PSOCK cluster, system()) run without valgrind. Any error or definite
# leak in any of those logs fails the target, except the reports of R's own
# libraries that tests/valgrind/r-noise.supp names (each one justified
# there). About 14 minutes on a current machine; to find where an
# uninitialised value came from, add --track-origins=yes (twice as slow).
VALGRIND_FLAGS = --error-exitcode=1 --leak-check=full --show-leak-kinds=definite \
  --errors-for-leak-kinds=definite --num-callers=40 \
  --suppressions=$(CURDIR)/tests/valgrind/r-noise.supp
check-valgrind: SHELL := /bin/bash
check-valgrind: rlib
	@rm -rf $(BUILD)/valgrind && mkdir -p $(BUILD)/valgrind
	@start=$$(date +%s); \
	R_LIBS=$(RLIB) R -d "valgrind $(VALGRIND_FLAGS) --log-file=$(BUILD)/valgrind/memcheck.%p.log" \
	  --vanilla --no-echo -f tools/run-tests.R 2>&1 | tee $(BUILD)/valgrind/tests.out; \
	status=$${PIPESTATUS[0]}; seconds=$$(( $$(date +%s) - start )); \
	logs=$$(ls $(BUILD)/valgrind/memcheck.*.log | wc -l); \
	checked=$$(grep -l 'ERROR SUMMARY:' $(BUILD)/valgrind/memcheck.*.log | wc -l); \
	bad=$$(grep -l 'ERROR SUMMARY: [1-9]' $(BUILD)/valgrind/memcheck.*.log); \
	suppressed=$$(cat $(BUILD)/valgrind/memcheck.*.log | sed -n 's/.*suppressed: \([0-9]*\) from.*/\1/p' \
	  | awk '{n += $$1} END {print n + 0}'); \
	for f in $$bad; do echo "== $$f"; cat $$f; done; \
	echo "check-valgrind: $$checked processes checked to their end by memcheck" \
	  "($$(( logs - checked )) more went on into a program valgrind does not follow)," \
	  "$$(echo $$bad | wc -w) with errors or definite leaks, $$suppressed suppressed reports" \
	  "of R's libraries; R exit status $$status; $$seconds s"; \
	[ $$status -eq 0 ] && [ -z "$$bad" ] && [ $$checked -gt 0 ]

clean:
	rm -rf $(RLIB) $(RLIB_ASAN) $(BUILD)
