# Entry points for a new checkout; everything is built by CMake under build/.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
DESTDIR ?=

# Configures $(BUILD) when it has no cache yet, with Ninja when it is there
# (looked up when the recipe runs, after tools/deps.sh may have installed it).
# $(1): further cache settings for a first configure.
configure = test -f $(BUILD)/CMakeCache.txt || \
	cmake -S . -B $(BUILD) $$(command -v ninja >/dev/null 2>&1 && echo "-G Ninja") -DCMAKE_BUILD_TYPE=Release $(1)

.PHONY: all build sample test sanitize install install-check windows windows-test clean web web-test

all: build

build:
	@$(call configure,)
	cmake --build $(BUILD) -j $(JOBS)

# Builds the tool and the sample writer (no GoogleTest needed), writes the
# sample image and lists it. Installs missing build dependencies first when
# it may, or names the apt-get line that is needed.
sample:
	@sh tools/deps.sh sample
	@$(call configure,-DMODFUSE_TESTS=OFF)
	cmake --build $(BUILD) -j $(JOBS) --target modfuse modfuse-sample
	cd $(BUILD) && ./tests/modfuse-sample sample.bin && ./modfuse sample.bin /D

# Builds everything and runs every test; a build folder that `make sample`
# configured without the tests gets them switched on.
test:
	@sh tools/deps.sh test
	@$(call configure,-DMODFUSE_TESTS=ON)
	@if grep -q '^MODFUSE_TESTS:BOOL=OFF' $(BUILD)/CMakeCache.txt; then cmake -S . -B $(BUILD) -DMODFUSE_TESTS=ON; fi
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	cmake -S . -B build-asan $$(command -v ninja >/dev/null 2>&1 && echo "-G Ninja") -DCMAKE_BUILD_TYPE=Debug -DMODFUSE_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

# Installs the tool into $(PREFIX)/bin and its manual page into
# $(PREFIX)/share/man/man1, below $(DESTDIR) when that is given.
install:
	@sh tools/deps.sh sample
	@$(call configure,-DMODFUSE_TESTS=OFF)
	cmake --build $(BUILD) -j $(JOBS) --target modfuse
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Installs into a temporary folder and checks that the installed tool runs
# and that its manual page renders.
install-check:
	@sh tools/deps.sh sample
	@$(call configure,-DMODFUSE_TESTS=OFF)
	cmake --build $(BUILD) -j $(JOBS) --target modfuse
	sh tools/install-check.sh $(BUILD)

# The engine as WebAssembly and the page, into web/dist/ (serve that folder
# with any static server). The emscripten of Debian runs its JavaScript tools
# with node and finds their modules (acorn) under /usr/share/nodejs.
WEB_BUILD ?= build-web
WEB_OPT ?= -O2
web:
	@sh tools/deps.sh web
	@test -f $(WEB_BUILD)/CMakeCache.txt || NODE_PATH=/usr/share/nodejs emcmake cmake -S web -B $(WEB_BUILD) \
		$$(command -v ninja >/dev/null 2>&1 && echo "-G Ninja") -DMODFUSE_WEB_OPT=$(WEB_OPT)
	NODE_PATH=/usr/share/nodejs cmake --build $(WEB_BUILD) -j $(JOBS)
	rm -rf web/dist
	mkdir -p web/dist
	cp web/page/* $(WEB_BUILD)/engine.js $(WEB_BUILD)/engine.wasm web/dist/
	@# The PCI names, from the pci.ids package, for the page to load when it needs one.
	@ids=$$(for f in /usr/share/misc/pci.ids /usr/share/hwdata/pci.ids; do [ -f $$f ] && echo $$f && break; done); \
	  if [ -n "$$ids" ]; then gzip -9 -n -c "$$ids" > web/dist/pci.ids.gz; \
	  echo "web/dist/pci.ids.gz: $$(wc -c < web/dist/pci.ids.gz) bytes from $$ids"; \
	  else echo "web: no pci.ids found; the page shows PCI IDs without names"; fi
	@echo "web/dist/engine.wasm: $$(wc -c < web/dist/engine.wasm) bytes"

# The page in headless Chromium against the command line's results: needs
# `make web`, the tool and the sample writer.
web-test: web
	@sh tools/deps.sh web-test
	@$(call configure,-DMODFUSE_TESTS=OFF)
	cmake --build $(BUILD) -j $(JOBS) --target modfuse modfuse-sample
	cd web && npm ci --no-audit --no-fund --loglevel=error
	node web/test/page_test.mjs --build $(BUILD)


# The Windows executable build-windows/modfuse.exe, cross-built with mingw-w64
# (one static .exe, no DLLs), with its tests.
WINDOWS_BUILD ?= build-windows
windows:
	@test -f $(WINDOWS_BUILD)/CMakeCache.txt || \
	cmake -S . -B $(WINDOWS_BUILD) $$(command -v ninja >/dev/null 2>&1 && echo "-G Ninja") \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# The whole suite under Wine, then the Windows executable against the Linux
# one on the sample image. Wine gets a prefix of its own in the build folder
# unless WINEPREFIX names one.
windows-test: windows
	@$(call configure,-DMODFUSE_TESTS=ON)
	cmake --build $(BUILD) -j $(JOBS) --target modfuse modfuse-sample
	export WINEPREFIX="$${WINEPREFIX:-$(CURDIR)/$(WINDOWS_BUILD)/wineprefix}" WINEDEBUG="$${WINEDEBUG:--all}"; \
	  (cd $(WINDOWS_BUILD) && ctest --output-on-failure -j $(JOBS)) && \
	  bash tools/windows-crosscheck.sh $(BUILD) $(WINDOWS_BUILD)


clean:
	rm -rf $(BUILD) build-asan $(WEB_BUILD) web/dist $(WINDOWS_BUILD)
