# What R lets through to the shared library: Gibbs only with the types it
# takes, the draws and helpers never through .C or .Call (they take values,
# not pointers) but through R_GetCCallable from compiled code, with the
# header the package installs.

gibbsArgs <- function() list(
  nGen = 3L, nX = 2L, nY = 2L, nIter = 20L, w = c(1, 2, 0.5),
  X = c(1, 2, 3, 1.1, 2.1, 2.9), Y = c(1, 4, 3, 0.9, 4.2, 3.1),
  alfa = c(0, 1, 0), beta = c(1, 2, 3), sgmAlfa = 1, aSgm = 2, bSgm = 1,
  rho = 0.5, muPi = 0.4, phiPi = 3, kRho = 1.5, reservedA = 0, burnIn = 5,
  reservedB = 0, probAlfa = double(3))

dotC <- function(args) do.call(.C, c(list("Gibbs"), args, NAOK = TRUE, PACKAGE = "Mirelta"))

test_that("R refuses an argument of the wrong type before Gibbs runs", {
  wrong <- list(
    "integer weights" = list(5, list(w = 1:3)),
    "logical X" = list(6, list(X = rep(TRUE, 6))),
    "character X" = list(6, list(X = letters[1:6])),
    "list of weights" = list(5, list(w = list(1, 2, 0.5))),
    "double nGen" = list(1, list(nGen = 3)),
    "double nIter" = list(4, list(nIter = 20)),
    "logical nX" = list(2, list(nX = TRUE)),
    "integer start effects" = list(8, list(alfa = c(0L, 1L, 0L))),
    "integer rho" = list(13, list(rho = 1L)),
    "integer burn-in" = list(18, list(burnIn = 5L)),
    "character reservedA" = list(17, list(reservedA = "x")),
    "integer probAlfa" = list(20, list(probAlfa = integer(3))),
    "complex Y" = list(7, list(Y = complex(6)))
  )
  for (name in names(wrong)) {
    args <- modifyList(gibbsArgs(), wrong[[name]][[2]])
    set.seed(3)
    before <- .Random.seed
    expect_error(dotC(args), sprintf("wrong type for argument %d in call to Gibbs",
                                     wrong[[name]][[1]]), fixed = TRUE, info = name)
    expect_identical(.Random.seed, before, info = name)
  }
  # The well-typed call runs; the reserved ones take any double.
  set.seed(3)
  ok <- dotC(modifyList(gibbsArgs(), list(reservedA = c(7, 8), reservedB = double(0))))
  expect_true(all(ok$probAlfa >= 0 & ok$probAlfa <= 1))
})

test_that("an NA count is refused, and under R_C_BOUNDS_CHECK so are empty ones and a short result", {
  args <- gibbsArgs()
  args$nGen <- NA_integer_
  expect_error(dotC(args), "Gibbs: 'nGen' must be 0 or more, not NA", fixed = TRUE)
  # .C passes no lengths: a count or burn-in of length 0 reads whatever
  # lies there, and only the guard bytes of R_C_BOUNDS_CHECK make it a
  # value Gibbs refuses. A result vector too short is written past its end,
  # which the bounds check reports after the call.
  cases <- c(
    "empty nGen" = "a$nGen <- integer(0)",
    "empty nIter" = "a$nIter <- integer(0)",
    "empty burnIn" = "a$burnIn <- double(0)",
    "short probAlfa" = "a$probAlfa <- double(2)")
  out <- childR(c(
    sprintf("base <- %s", paste(deparse(gibbsArgs()), collapse = "")),
    sprintf("cases <- %s", paste(deparse(unname(cases)), collapse = "")),
    "for (case in cases) {",
    "  a <- base; eval(parse(text = case))",
    "  r <- tryCatch({ do.call(.C, c(list('Gibbs'), a, PACKAGE = 'Mirelta')); 'ran' },",
    "                error = function(e) conditionMessage(e))",
    "  cat('result:', gsub('\n', ' ', r), '\n')",
    "}"),
    env = "R_C_BOUNDS_CHECK=yes")
  results <- grep("^result:", out, value = TRUE)
  expect_length(results, length(cases))
  expected <- c("Gibbs: 'nGen' must be 0 or more", "Gibbs: 'nIter' must be 0 or more",
                "Gibbs: 'burnIn' must be a number of sweeps",
                "array over-run in .C(\"Gibbs\") in double argument 20")
  for (k in seq_along(cases))
    expect_true(grepl(expected[k], results[k], fixed = TRUE),
                info = paste(names(cases)[k], results[k], sep = ": "))
})

exportedNames <- c("SgmYAuxCS", "SgmYFunCS", "SgmAlfaFunCS", "BetaAuxCS", "BetaFunCS",
                   "AlfaAuxCS", "AlfaFunCS", "PiFunCS", "RhoFunCS", "arrayInt1", "array1",
                   "array1M", "array2", "array2srce", "prodArray1", "array2toArray1",
                   "array2toVec")

test_that("the draws, the helpers and the .Call routines cannot be reached by .C", {
  # The calls that crashed R or overran its heap when they were found by name.
  reached <- list(
    list(.C, "SgmYAuxCS", 3L, 1, c(1, 2, 3), 0, 1, 1),
    list(.C, "AlfaAuxCS", 3L, 1, c(1, 2, 3), 0, 1, 1, 0.5, 0.5),
    list(.C, "prodArray1", c(1, 2), c(3, 4), 2L),
    list(.C, "mirelta_chunk", 1, 2, 3, 4, 5, 6),
    list(.Call, "SgmYAuxCS", 3L, 1, c(1, 2, 3), 0, 1, 1),
    list(.Call, "Gibbs", 1L))
  for (name in exportedNames) reached[[length(reached) + 1]] <- list(.C, name, 1L)
  for (call in reached) {
    how <- if (identical(call[[1]], .C)) ".C" else ".Call"
    expect_error(do.call(call[[1]], c(call[-1], PACKAGE = "Mirelta")),
                 sprintf("\"%s\" not available for %s() for package \"Mirelta\"",
                         call[[2]], how), fixed = TRUE, info = paste(how, call[[2]]))
  }
  # Registration still finds what R may call.
  expect_identical(getNativeSymbolInfo("Gibbs", "Mirelta")$numParameters, 20L)
  expect_s3_class(getNativeSymbolInfo("mirelta_chunk", "Mirelta"), "NativeSymbolInfo")
})

test_that("compiled code reaches the draws through R_GetCCallable and the installed header", {
  skip_if(Sys.which("gcc") == "" && Sys.which("cc") == "", "needs a C compiler")
  include <- system.file("include", package = "Mirelta")
  expect_true(file.exists(file.path(include, "mirelta.h")))
  so <- getLoadedDLLs()[["Mirelta"]][["path"]]
  dir <- tempfile("caller")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  # A caller as another package would write it: the draw's type from the
  # header, its address from R_GetCCallable; and every one of the 18 names
  # looked up in the shared object's symbol table.
  writeLines(c(
    "#include <dlfcn.h>",
    "#include <R.h>",
    "#include <Rinternals.h>",
    "#include <R_ext/Rdynload.h>",
    "#include <mirelta.h>",
    "SEXP call_sgmy(SEXP row, SEXP mu) {",
    "  __typeof__(SgmYAuxCS) *draw = (__typeof__(SgmYAuxCS) *) R_GetCCallable(\"Mirelta\", \"SgmYAuxCS\");",
    "  double v = draw(LENGTH(row), 2.0, REAL(row), REAL(mu)[0], 1.5, 3.0);",
    "  return ScalarReal(v);",
    "}",
    "SEXP call_prod(SEXP a, SEXP b) {",
    "  __typeof__(prodArray1) *prod = (__typeof__(prodArray1) *) R_GetCCallable(\"Mirelta\", \"prodArray1\");",
    "  return ScalarReal(prod(REAL(a), REAL(b), LENGTH(a)));",
    "}",
    "SEXP find_symbols(SEXP path, SEXP names) {",
    "  void *h = dlopen(CHAR(STRING_ELT(path, 0)), RTLD_NOW | RTLD_NOLOAD);",
    "  SEXP out = PROTECT(allocVector(LGLSXP, LENGTH(names)));",
    "  for (int k = 0; k < LENGTH(names); k++)",
    "    LOGICAL(out)[k] = h != NULL && dlsym(h, CHAR(STRING_ELT(names, k))) != NULL;",
    "  if (h) dlclose(h);",
    "  UNPROTECT(1);",
    "  return out;",
    "}"), file.path(dir, "caller.c"))
  shlib <- file.path(dir, paste0("caller", .Platform$dynlib.ext))
  build <- suppressWarnings(system2(
    file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o", shQuote(shlib),
                                     shQuote(file.path(dir, "caller.c"))),
    env = sprintf("PKG_CPPFLAGS=-I%s", shQuote(include)), stdout = TRUE, stderr = TRUE))
  expect_null(attr(build, "status"), info = paste(build, collapse = "\n"))
  dll <- dyn.load(shlib)
  on.exit(dyn.unload(shlib), add = TRUE, after = FALSE)

  found <- .Call(getNativeSymbolInfo("find_symbols", dll), so, c("Gibbs", exportedNames))
  expect_identical(setNames(found, c("Gibbs", exportedNames)),
                   setNames(rep(TRUE, 18), c("Gibbs", exportedNames)))

  # The draw as written: 1 / gamma(aSgm + n %/% 2, 1 / (bSgm + wi SS / 2)).
  row <- c(1, 2.5, -0.5)
  set.seed(11)
  native <- .Call(getNativeSymbolInfo("call_sgmy", dll), row, 0.5)
  set.seed(11)
  expect_identical(native, 1 / rgamma(1, 3 + 1, scale = 1 / (1.5 + 2 * sum((row - 0.5)^2) * 0.5)))
  expect_identical(.Call(getNativeSymbolInfo("call_prod", dll), c(1, 2, 3), c(4, 5, 6)), 32)
})
