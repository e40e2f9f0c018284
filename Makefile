# Mirelta: build, test and demonstrate the package on a Debian machine.
#   make demo   install what is missing, build, run the sampler on example data
#   make test   install what is missing, build, run the C++ and the R tests
#   make bench  the benchmarks

RLIB     = $(CURDIR)/.rlib
BUILD    = $(CURDIR)/build
RSCRIPT  = R_LIBS=$(RLIB) Rscript --no-save --no-restore
PACKAGES = $(shell grep -v '^\#' debian-packages.txt)

.PHONY: all deps install test test-cpp test-r demo bench clean check check-asan check-valgrind

all: install

# Install the Debian packages of debian-packages.txt that are not installed.
deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' \
	    || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing Debian packages:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

# The R package, installed into a library folder inside the checkout.
install: deps
	tools/install-package.sh $(RLIB)

test: install test-cpp test-r

test-cpp: deps
	cmake -S tests/cpp -B $(BUILD)/cpp -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD)/cpp -j2
	cd $(BUILD)/cpp && ctest --output-on-failure

test-r: install
	$(RSCRIPT) tools/run-tests.R

demo: install
	$(RSCRIPT) demo/simulated.R
	$(RSCRIPT) demo/all.R

bench: install
	$(RSCRIPT) bench/bench.R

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

# R's own check of the package as it would be submitted.
check: deps
	rm -rf $(BUILD)/check && mkdir -p $(BUILD)/check
	cd $(BUILD)/check && R CMD build $(CURDIR) && \
	  R CMD check --as-cran --no-manual Mirelta_*.tar.gz

clean:
	rm -rf $(RLIB) $(RLIB_ASAN) $(BUILD)
