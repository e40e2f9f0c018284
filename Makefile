# Mirelta: build, test and demonstrate the package on a Debian machine.
#   make demo   install what is missing, build, run the sampler on example data
#   make test   install what is missing, build, run the C++ and the R tests
#   make bench  the benchmarks

RLIB     = $(CURDIR)/.rlib
BUILD    = $(CURDIR)/build
RSCRIPT  = R_LIBS=$(RLIB) Rscript --no-save --no-restore
PACKAGES = $(shell grep -v '^\#' debian-packages.txt)

.PHONY: all deps install test test-cpp test-r demo bench clean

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

# The R package, installed into a library folder inside the checkout. It is
# built from a copy under build/, so the source tree stays clean, and one
# install runs at a time.
PKGFILES = DESCRIPTION NAMESPACE R src include man inst demo
install: deps
	@mkdir -p $(RLIB) $(BUILD)
	flock $(BUILD)/install.lock sh -c '\
	  rm -rf $(BUILD)/pkg && mkdir -p $(BUILD)/pkg/Mirelta && \
	  for f in $(PKGFILES); do [ -e $$f ] && cp -R $$f $(BUILD)/pkg/Mirelta/; done; \
	  R CMD INSTALL --no-multiarch --library=$(RLIB) $(BUILD)/pkg/Mirelta'

test: install test-cpp test-r

test-cpp: deps
	cmake -S tests/cpp -B $(BUILD)/cpp -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD)/cpp -j2
	cd $(BUILD)/cpp && ctest --output-on-failure

test-r: install
	$(RSCRIPT) tests/run-tests.R

demo: install
	$(RSCRIPT) demo/simulated.R

bench: install
	$(RSCRIPT) bench/bench.R

clean:
	rm -rf $(RLIB) $(BUILD) src/*.o src/*/*.o src/*.so
