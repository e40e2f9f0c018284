# Real interrupts (SIGINT) of the native entries. R delivers a pending
# interrupt at its next check, and a garbage collection is one: the
# collection that PutRNGstate's allocation can run, inside every bracket of
# Gibbs and at the end of a chunk. An interrupt must cost neither memory
# (make check-valgrind runs the in-process cases below and fails on a
# definitely lost block) nor a chain.

skip_if_not(.Platform$OS.type == "unix", "needs signals")

# A run of Gibbs long enough to be interrupted many times over.
longGibbs <- function(nIter = 4000L) {
  nGen <- 40L
  set.seed(2)
  list(nGen = nGen, nX = 4L, nY = 5L, nIter = nIter, w = rep(1, nGen),
       X = rnorm(nGen * 4), Y = rnorm(nGen * 5, 0.3), alfa = rep(0, nGen),
       beta = rep(0, nGen), sgmAlfa = 1, aSgm = 2, bSgm = 1, rho = 0.5,
       muPi = 0.4, phiPi = 3, kRho = 10, reservedA = 0, burnIn = 0,
       reservedB = 0, probAlfa = double(nGen))
}

# SIGINT to this R process after `delay` seconds, from a subshell in the
# background. (Not system(wait = FALSE) on "sleep; kill": the shell would
# then wait out the sleep inside system(), which ignores SIGINT, and the
# signal could land in that window and be lost.) Used by the child R
# processes below, whose system() returns at once.
interruptCommand <- function(delay, pid = "Sys.getpid()")
  sprintf("system(sprintf('(sleep %.3f; kill -INT %%d) >/dev/null 2>&1 &', %s))", delay, pid)

# In this process the clock of the signal cannot start in system(): under
# valgrind, with a large heap or a loaded machine, system() alone can take
# longer than the delay, and a SIGINT that comes while it waits is ignored.
# So the subshell sends SIGINT `delay` seconds after R gives the word
# (creates `go`), and touches `sent` just before it does; its pid is kept
# so that it can be stopped. Nothing of it may outlive the handler that
# is meant to catch its signal.
startInterrupter <- function(delay) {
  go <- tempfile("mirelta-go")
  sent <- tempfile("mirelta-sent")
  cmd <- sprintf(paste0("(while [ ! -e %s ]; do sleep 0.01; done; sleep %.3f; ",
                        "touch %s; kill -INT %d) >/dev/null 2>&1 & echo $!"),
                 shQuote(go), delay, shQuote(sent), Sys.getpid())
  list(go = go, sent = sent, pid = as.integer(system(cmd, intern = TRUE)))
}

# Stops the subshell if it has not sent its signal; TRUE when it had.
stopInterrupter <- function(killer) {
  if (!file.exists(killer$sent)) tools::pskill(killer$pid, tools::SIGTERM)
  sent <- file.exists(killer$sent)
  unlink(c(killer$go, killer$sent))
  sent
}

# Calls run() over and over until the interrupt sent `delay` seconds after
# the calls begin ends them; TRUE when it was the subshell's own signal
# that did. The subshell starts only
# once R is inside the handler's reach, and on the way out it is stopped,
# or, when it has already signalled, its signal is taken in a second
# handler: no SIGINT of it can reach the session after this returns.
untilInterrupted <- function(run, delay, limit = 120) {
  killer <- startInterrupter(delay)
  start <- Sys.time()
  caught <- tryCatch({
    file.create(killer$go)
    repeat {
      run()
      if (difftime(Sys.time(), start, units = "secs") > limit) break
    }
    FALSE
  }, interrupt = function(e) TRUE)
  # A signal caught before the subshell sent one was not its own; a signal
  # it sent that has not arrived yet arrives here.
  ours <- caught && file.exists(killer$sent)
  if (!stopInterrupter(killer) || caught) return(ours)
  # Waited for in R code, not in Sys.sleep(): R takes a SIGINT that lands
  # in Sys.sleep's select() by a jump out of its signal handler, and under
  # valgrind that jump smashed the stack.
  tryCatch({
    waiting <- Sys.time()
    while (difftime(Sys.time(), waiting, units = "secs") < 30) NULL
    FALSE
  }, interrupt = function(e) FALSE)
}

test_that("interrupting Gibbs in this process ends the call and the session goes on", {
  args <- longGibbs()
  for (k in 1:5) {
    expect_true(untilInterrupted(function()
      do.call(.C, c(list("Gibbs"), args, PACKAGE = "Mirelta")), delay = 0.2 + 0.15 * k))
  }
  # Afterwards the sampler still repeats itself from a seed.
  short <- longGibbs(30L)
  set.seed(9)
  a <- do.call(.C, c(list("Gibbs"), short, PACKAGE = "Mirelta"))$probAlfa
  set.seed(9)
  b <- do.call(.C, c(list("Gibbs"), short, PACKAGE = "Mirelta"))$probAlfa
  expect_identical(a, b)
})

# A held chain and its start state, as R keeps them.
chainStart <- function(nGen = 30L) {
  set.seed(4)
  x <- matrix(rnorm(nGen * 4), nGen)
  y <- matrix(rnorm(nGen * 5, 0.5), nGen)
  list(x = x, y = y, w = rep(1, nGen), prior = c(2, 1, 0.4, 3, nGen / 3),
       state = list(alfa = rep(0, nGen), beta = rowMeans(x), sgmAlfa = 1, rho = 0.3,
                    sweep = 0L, count = integer(nGen), seed = NULL))
}

test_that("interrupting chunks in this process leaves every chain usable", {
  c0 <- chainStart()
  held <- .Call(Mirelta:::mirelta_chain, c0$x, c0$y, c0$state)
  chunk <- function() .Call(Mirelta:::mirelta_chunk, held, c0$w, c0$prior, 200L, 0L, 0L)
  for (k in 1:3) {
    expect_true(untilInterrupted(chunk, delay = 0.2 + 0.1 * k))
    state <- .Call(Mirelta:::mirelta_chain_state, held)
    expect_identical(state$sweep %% 200L, 0L)
    expect_true(all(state$count >= 0 & state$count <= state$sweep))
  }
})

# The script of a child R that interrupts itself in the middle of a call:
# `setup` runs first, then `call` repeatedly; the SIGINT comes after a
# delay taken from the child's own clock, so that it lands at a random
# point of a call. The child then prints what `after` prints.
childInterrupt <- function(setup, call, after, delay) {
  c(setup,
    interruptCommand(delay),
    "hit <- tryCatch({ repeat {", call, "} }, interrupt = function(e) TRUE)",
    "cat('interrupted:', isTRUE(hit), '\\n')",
    after)
}

# R code that rebuilds x exactly: names, dimensions, integers, every bit.
deparsed <- function(x)
  paste(deparse(x, control = c("keepNA", "keepInteger", "niceNames", "showAttributes",
                               "hexNumeric")), collapse = "")

# A moderated chain on R's generator and its start state, as R keeps them.
moderatedStart <- function(nGen = 300L) {
  set.seed(4)
  lik <- rbind(1, matrix(runif(3 * nGen), 3))
  list(lik = lik, conc = rep(1, 4), lambda = c(0, 1, 4, 16),
       state = list(share = rep(0.25, 4), sweep = 0L, acc = matrix(0, 4, nGen),
                    accSq = numeric(nGen), trace = matrix(0, 0, 3), thin = 1L,
                    seed = NULL, key = c(1, 2, 0)))
}

test_that("a chunk interrupted in its generator store is finished, not lost", {
  # gctorture makes every allocation collect, so the interrupt is delivered
  # at the first allocation after it arrives: the store at the end of the
  # chunk. The chain must then hold the whole chunk with the generator
  # state after it, and go on exactly as a chain never interrupted. Both
  # held chains, each with a chunk of about a second.
  chains <- list(
    effect = list(sweeps = 60000L, setup = c(
      sprintf("c0 <- %s", deparsed(chainStart())),
      "open <- function() .Call(Mirelta:::mirelta_chain, c0$x, c0$y, c0$state)",
      "run <- function(held, n) .Call(Mirelta:::mirelta_chunk, held, c0$w, c0$prior, n, 0L, 0L)",
      "state <- function(held) .Call(Mirelta:::mirelta_chain_state, held)")),
    moderated = list(sweeps = 200000L, setup = c(
      sprintf("m0 <- %s", deparsed(moderatedStart())),
      "open <- function() .Call(Mirelta:::mirelta_moderated_chain, m0$lik, m0$conc,",
      "                         m0$lambda, 1L, m0$state)",
      "run <- function(held, n) .Call(Mirelta:::mirelta_moderated_chunk, held, n, 0L, 1L)",
      "state <- function(held) .Call(Mirelta:::mirelta_moderated_state, held)")))
  for (name in names(chains)) {
    chain <- chains[[name]]
    setup <- c(chain$setup, "held <- open()", "set.seed(21)")
    call <- sprintf(
      "gctorture(TRUE); on.exit(gctorture(FALSE)); run(held, %dL); gctorture(FALSE)",
      chain$sweeps)
    after <- c(
      "gctorture(FALSE)",
      "s <- tryCatch(state(held), error = function(e) conditionMessage(e))",
      "if (is.character(s)) { cat('state:', s, '\\n'); quit(status = 0) }",
      "cat('sweep:', s$sweep, '\\n')",
      "cat('seed kept:', identical(s$seed, .Random.seed), '\\n')",
      # The same number of sweeps on a fresh chain from the same seed, then
      # 10 more on both.
      "fresh <- open()",
      "set.seed(21); if (s$sweep > 0) run(fresh, s$sweep)",
      "f <- state(fresh)",
      "cat('same as uninterrupted:', identical(f, s), '\\n')",
      ".Random.seed <- s$seed; run(held, 10L)",
      ".Random.seed <- f$seed; run(fresh, 10L)",
      "cat('continues alike:', identical(state(held), state(fresh)), '\\n')")
    for (delay in c(0.25, 0.5)) {
      out <- childR(childInterrupt(setup, call, after, delay))
      info <- paste(c(sprintf("%s chain, delay %g", name, delay), out), collapse = "\n")
      expect_true("interrupted: TRUE " %in% out, info = info)
      expect_false(any(grepl("^state:", out)), info = info)
      # Interrupted inside the first chunk, which is then whole.
      expect_true(sprintf("sweep: %d ", chain$sweeps) %in% out, info = info)
      expect_true("seed kept: TRUE " %in% out, info = info)
      expect_true("same as uninterrupted: TRUE " %in% out, info = info)
      expect_true("continues alike: TRUE " %in% out, info = info)
    }
  }
})

test_that("Gibbs interrupted at random moments in a child R leaves a working session", {
  args <- longGibbs()
  setup <- c(sprintf("a <- %s", deparsed(args)),
             "g <- function(a) do.call(.C, c(list('Gibbs'), a, PACKAGE = 'Mirelta'))$probAlfa")
  after <- c("a$nIter <- 25L",
             "set.seed(5); p <- g(a); set.seed(5); q <- g(a)",
             "cat('repeats:', identical(p, q) && all(p >= 0 & p <= 1), '\\n')")
  for (delay in round(runif(3, 0.3, 1.2), 3)) {
    out <- childR(childInterrupt(setup, "g(a)", after, delay))
    info <- paste(c(paste("delay", delay), out), collapse = "\n")
    expect_true("interrupted: TRUE " %in% out, info = info)
    expect_true("repeats: TRUE " %in% out, info = info)
  }
})

test_that("a SIGINT that comes while the signal is held waits, and is an interrupt once let through", {
  hold <- Mirelta:::mirelta_hold_sigint
  reached <- FALSE
  restored <- NA
  got <- tryCatch({
    was <- .Call(hold, TRUE, FALSE)
    tools::pskill(Sys.getpid(), tools::SIGINT)
    for (i in 1:5) Sys.sleep(0.01)   # interrupt checks: nothing is pending
    reached <- TRUE
    restored <- .Call(hold, was, FALSE)
    for (i in 1:100) Sys.sleep(0.01)
    "not interrupted"
  }, interrupt = function(e) "interrupted")
  expect_true(reached)
  expect_identical(got, "interrupted")
  # The state before is restored: held inside held stays held.
  expect_true(restored)
  expect_false(.Call(hold, TRUE, FALSE))
  expect_true(.Call(hold, TRUE, FALSE))
  expect_true(.Call(hold, FALSE, FALSE))
  expect_false(.Call(hold, FALSE, FALSE))
  expect_error(.Call(hold, NA, FALSE), "'hold' must be TRUE or FALSE")
  expect_error(.Call(hold, FALSE, NA), "'repost' must be TRUE or FALSE")
})

test_that("an interrupt waiting in R when a message starts is taken after the message, not in it", {
  skip_on_os("windows")
  # A socket pair: waiting on a socket (socketSelect with a timeout) is
  # where R takes a waiting interrupt even while interrupts are suspended.
  server <- NULL
  for (try in 1:20) {
    port <- 20000L + sample.int(20000L, 1L)
    server <- tryCatch(serverSocket(port), error = function(e) NULL)
    if (!is.null(server)) break
  }
  skip_if(is.null(server), "no free port for a socket pair")
  on.exit(close(server), add = TRUE)
  client <- socketConnection(port = port, blocking = TRUE, open = "r+b")
  on.exit(close(client), add = TRUE)
  peer <- socketAccept(server, blocking = TRUE, open = "r+b")
  on.exit(close(peer), add = TRUE)
  wait <- function() socketSelect(list(client), timeout = 0.05)
  # A SIGINT to this process while interrupts are suspended leaves an
  # interrupt waiting in R (the handler has run when kill() returns). Left
  # there, a wait on a socket would take it whatever the suspension, in the
  # middle of a message; one message takes it first and posts it again
  # after, where the next check takes it.
  got <- suspendInterrupts({
    tools::pskill(Sys.getpid(), tools::SIGINT)
    during <- tryCatch({ Mirelta:::oneMessage(wait()); "through" },
                       interrupt = function(e) "interrupted")
    after <- Mirelta:::interruptedBy(NULL)
    list(during = during, after = after)
  })
  expect_identical(got$during, "through")
  expect_true(got$after)
  # Nothing is left over.
  expect_false(Mirelta:::interruptedBy(NULL))
})

test_that("a further interrupt while overdue forked chains are ended is taken there, not in the collecting wait", {
  skip_on_os("windows")
  child <- parallel::mcparallel(Sys.sleep(30), name = 1L)
  intr <- Mirelta:::workerInterrupts(tempfile())
  intr$take()
  # The second Ctrl-C, waiting in R when the children are collected: the
  # wait for them takes it even while interrupts are suspended.
  got <- suspendInterrupts({
    tools::pskill(Sys.getpid(), tools::SIGINT)
    tryCatch(list(results = Mirelta:::endOverdue(list(child), list(NULL), intr)),
             interrupt = function(e) "the interrupt escaped")
  })
  expect_type(got, "list")
  expect_match(got$results[[1]]$failure, "did not stop after the interrupt and was ended")
  expect_true(intr$taken())
  # The child is gone and collected, and no interrupt is left over.
  expect_false(tools::pskill(child$pid, 0L))
  expect_false(Mirelta:::interruptedBy(NULL))
})
