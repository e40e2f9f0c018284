# A plain-R sampler of the moderated model's chain, written from the model:
# per sweep one uniform per gene (gene 0 first) picks the gene's component
# given the shares, the Rao-Blackwell sums take the components' conditional
# probabilities, then one gamma per component (component 0 first) gives the
# Dirichlet draw of the shares. Sums run in index order, as the native code
# adds them, so that the two agree bit for bit on R's generator. The chain
# holds the likelihoods in single precision, and so does this sampler
# (heldLikelihoods); its arithmetic is in double precision, as the chain's.
moderatedReference <- function(lik, conc, lambda, share, nIter, burnIn,
                               traceRows = 1000L) {
  lik <- heldLikelihoods(lik)
  nComp <- nrow(lik)
  G <- ncol(lik)
  acc <- matrix(0, nComp, G)
  accSq <- numeric(G)
  trace <- matrix(0, 0, 3)
  thin <- 1L
  addUp <- function(rows) {
    total <- rows[1, ]
    for (k in seq_len(nrow(rows))[-1]) total <- total + rows[k, ]
    total
  }
  for (s in seq_len(nIter) - 1L) {
    retained <- s >= burnIn
    u <- runif(G)
    W <- lik * share
    z <- addUp(W)
    inv <- 1 / z
    if (retained) {
      acc <- acc + W * rep(inv, each = nComp)
      slab <- 1 - W[1, ] * inv
      accSq <- accSq + slab * slab
    }
    target <- u * z
    comp <- rep(nComp - 1L, G)
    found <- rep(FALSE, G)
    cumulative <- 0
    for (k in seq_len(nComp - 1L)) {
      cumulative <- cumulative + W[k, ]
      hit <- !found & target < cumulative
      comp[hit] <- k - 1L
      found <- found | hit
    }
    count <- tabulate(comp + 1L, nComp)
    g <- rgamma(nComp, conc + count)
    total <- g[1]
    for (k in seq_len(nComp)[-1]) total <- total + g[k]
    share <- g / total
    if (retained && (s - burnIn) %% thin == 0) {
      if (nrow(trace) == traceRows) {
        trace <- trace[seq(1L, traceRows, by = 2L), , drop = FALSE]
        thin <- thin * 2L
      }
      scale <- 0
      for (k in seq_len(nComp)[-1]) scale <- scale + share[k] * lambda[k]
      trace <- rbind(trace, c(1 - share[1], scale / (1 - share[1]), G - count[1]))
    }
  }
  dimnames(trace) <- NULL
  list(share = share, acc = acc, accSq = accSq, trace = trace, thin = thin)
}

# Likelihoods as the native chain holds them: each rounded to the nearest
# single-precision number (writeBin to 4 bytes converts so), and 0 where it
# is below the smallest normal one, 2^-126.
heldLikelihoods <- function(lik) {
  held <- readBin(writeBin(as.vector(lik), raw(), size = 4L), "double", size = 4L,
                  n = length(lik))
  held[as.vector(lik) < 2^-126] <- 0
  array(held, dim(lik))
}

# Two groups with a tenth of the genes shifted by `shift` SDs, gene
# variances from an inverse gamma law, row names g0001, ...
moderatedData <- function(nGen, nX, nY, shift, seed) {
  set.seed(seed)
  sd <- sqrt(1 / rgamma(nGen, 3, 1))
  base <- rnorm(nGen, 7, 1.5)
  shifted <- seq_len(nGen) %% 10 == 0
  x <- matrix(rnorm(nGen * nX, base, sd), nGen)
  y <- matrix(rnorm(nGen * nY, base + shifted * shift * sd * sample(c(-1, 1), nGen, TRUE), sd), nGen)
  rownames(x) <- rownames(y) <- sprintf("g%04d", seq_len(nGen))
  list(x = x, y = y, shifted = shifted)
}

# The CDF at a of every gene's effect posterior (from effectPosterior()):
# the spike's mass where a >= 0 plus the slab components' laws, in R, to
# check the native quantiles against: for the normal slab the scaled t laws
# by pt(); for the moment slab those laws reweighted by alfa^2, integrated
# numerically.
mixtureCdf <- function(post, a) {
  # Only the components that hold some of a gene's mass are evaluated.
  live <- which(post$q > 1e-12)
  gene <- (live - 1L) %% nrow(post$q) + 1L
  if (identical(post$family, 1L)) {
    part <- mapply(function(m, c, nu, at) {
      dens <- function(x) x^2 * stats::dt((x - m) / c, nu) / c
      total <- m^2 + c^2 * nu / (nu - 2)
      stats::integrate(dens, -Inf, at, rel.tol = 1e-11, abs.tol = 0)$value / total
    }, post$mean[live], post$sd[live], post$df[gene], a[gene])
  } else {
    part <- stats::pt((a[gene] - post$mean[live]) / post$sd[live], post$df[gene])
  }
  slab <- rowsum(post$q[live] * part, gene)
  p <- post$q0 * (a >= 0)
  at <- as.integer(rownames(slab))
  p[at] <- p[at] + slab[, 1]
  p
}

# The moderated model's estimates in R, from their formulas, as a reference
# for the native ones: each usable gene's effect posterior in every slab
# component, then the model-averaged shift, the 2.5% and 97.5% points of
# the mixture (by mixtureQuantile()), the local false sign rate and the log
# odds, a block of genes at a time; on the model's scale.
referencePosterior <- function(setup, q, at) {
  d <- setup$d[at]; v <- setup$v[at]; D <- setup$D[at]
  Q <- D * setup$s2post[at]
  shrink <- outer(v, setup$lambda[-1] * setup$vbar, function(v, c) c / (v + c))
  moment <- identical(setup$family, 1L)
  df <- D + if (moment) 3 else 1
  loc <- d * shrink
  scale <- sqrt((Q + d^2 * (1 - shrink) / v) / df * v * shrink)
  effect <- loc
  if (moment) {
    spread <- scale^2 * df / (df - 2)
    effect <- (loc^3 + 3 * loc * spread) / (loc^2 + spread)
  }
  list(q0 = q[, 1], q = q[, -1, drop = FALSE], mean = loc, sd = scale,
       df = df, family = if (moment) 1L else 0L, effect = effect)
}

referenceEstimates <- function(setup, accs, retained, share, block = 700L) {
  usable <- which(setup$use)
  out <- matrix(NA_real_, length(setup$use), 5,
                dimnames = list(NULL, c("Shift", "CI.L", "CI.R", "LFSR", "LogOdds")))
  for (first in seq.int(1L, by = block, length.out = ceiling(length(usable) / block))) {
    rows <- first:min(length(usable), first + block - 1L)
    at <- usable[rows]
    post <- referencePosterior(setup, Mirelta:::componentMeans(accs, retained, first,
                                                               length(rows)), at)
    ci <- Mirelta:::mixtureQuantile(post, c(0.025, 0.975))
    pNeg <- attr(ci, "cdfAtZero") - post$q0
    pPos <- rowSums(post$q) - pNeg
    lw <- sweep(setup$logBF[rows, , drop = FALSE], 2, log(share[-1]), "+")
    top <- lw[cbind(seq_along(rows), max.col(lw, ties.method = "first"))]
    out[at, ] <- cbind(rowSums(post$q * post$effect), ci[, 1], ci[, 2],
                       pmin(post$q0 + pNeg, post$q0 + pPos),
                       top + log(rowSums(exp(lw - top))) - log(share[1]))
  }
  out
}
