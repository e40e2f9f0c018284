# Latent array factors: effects of the arrays themselves (RNA quality,
# batches, scan days) that move many genes together. Written as
#   y_ij = mu_i + beta_i g_j + gamma_i' f_j + e_ij,
# with f_j the arrays' values of r factors and gamma_i each gene's loadings,
# the factors' realised difference between the groups adds gamma_i' a to the
# difference of every gene, so that unshifted genes with large loadings look
# shifted; which arrays fell in which group decides how many. Within the
# groups the factors are seen apart from any shift: the top right singular
# vectors of the genes' residuals (each gene's residuals scaled to unit
# variance) are the factors' within-group parts, their products with a
# gene's residuals its loadings. Most genes being unshifted, the robust
# regression of the genes' group contrasts on their loadings gives the
# factors' between-group part a. Each gene's model then takes the r factor
# vectors as covariates beside its baseline and the group: its group
# coefficient is its difference net of the factors, with r fewer residual
# degrees of freedom and a standard error that carries the noise of its own
# loadings (for a gene measured once on every array, by 1 + |a|^2).
# Genes that a treatment moves together often vary together within the
# groups as well: their loadings then carry part of the real shifts, and
# the regression takes that part out with the arrays' own effects. Shifts
# put on genes drawn at random do not show this; the pattern of a real
# comparison does, which is why the removal is asked for, not done by
# default.

# Factors are read from the genes measured on every array, as the residual
# correlation is; at least factorGenes of them and ten per array.
factorGenes <- 100L

# The arrays' factor vectors (arrays by r, on the arrays of x then y), read
# from the usable genes measured on every array (`complete`) on the model's
# own scale; `factors` is "auto" or a number.
# With s_j^2 the j-th squared singular value per gene of the standardised
# residuals (1 for each of the k residual dimensions without shared effects,
# which reach at most about the Marchenko-Pastur edge (1 + sqrt(k / genes))^2),
# factor j adds about (s_j^2 - 1) / k to the variance of unshifted genes' t
# when it falls between the groups by chance. "auto" removes the factors
# that exceed the edge by a tenth and would add at least minFactorExcess:
# removing a smaller one gains less than it risks (a degree of freedom, and
# the part of real shifts that its loadings share), and none where the
# arrays share no effects. At most one factor per four residual degrees of
# freedom.
arrayFactors <- function(x, y, complete, factors) {
  nx <- ncol(x); ny <- ncol(y); N <- nx + ny
  k <- N - 2L
  none <- list(F = matrix(0, N, 0), V = matrix(0, N, 0), r = 0L, a = numeric(0),
               sv2 = numeric(0), aligned = FALSE)
  auto <- identical(factors, "auto")
  if (!auto && factors == 0) return(none)
  if (!auto && factors > k - 1L)
    stop(sprintf(paste("'factors' must leave at least one residual degree of freedom:",
                       "at most %d with %d + %d arrays"), k - 1L, nx, ny), call. = FALSE)
  rows <- which(complete)
  R <- groupResiduals(x, y, rows)
  ss <- rowSums(R^2)
  keep <- ss > 0
  rows <- rows[keep]; R <- R[keep, , drop = FALSE]; ss <- ss[keep]
  need <- max(factorGenes, 10L * N)
  if (k < 2L || length(rows) < need) {
    if (auto) return(none)
    stop(sprintf(paste("'factors' needs at least %d genes measured on every array with",
                       "some spread (here %d): use factors = 0 or \"auto\""), need, length(rows)),
         call. = FALSE)
  }
  Rs <- R / sqrt(ss / k)
  e <- eigen(crossprod(Rs), symmetric = TRUE)
  sv2 <- pmax(e$values[seq_len(k)], 0) / length(rows)
  r <- if (auto) {
    edge <- (1 + sqrt(k / length(rows)))^2
    min(k %/% 4L, sum(sv2 > 1.1 * edge & (sv2 - 1) / k >= minFactorExcess))
  } else as.integer(factors)
  none$sv2 <- sv2
  if (r == 0L) return(none)
  V <- e$vectors[, seq_len(r), drop = FALSE]
  # Loadings, and each gene's residual sd net of them.
  Gam <- R %*% V
  sd <- sqrt(pmax(ss - rowSums(Gam^2), 0) / (k - r))
  g <- c(rep(-1 / nx, nx), rep(1 / ny, ny))
  q2 <- g / sqrt(sum(g^2))
  b <- drop(cbind(x[rows, , drop = FALSE], y[rows, , drop = FALSE]) %*% q2)
  ok <- sd > 0
  a <- huberRegression(b[ok] / sd[ok], Gam[ok, , drop = FALSE] / sd[ok])
  # Where the arrays went to the groups by chance, each factor's between-group
  # part is one more coordinate of its values: sqrt(k) a_j is about standard
  # normal. Factors far more aligned with the groups than that are batches
  # confounded with the groups, or the groups' own biology (a shift shared
  # by many genes that also varies within the groups); the genes cannot tell
  # which, and taking the factors out would take such shifts with them.
  # "auto" then removes none (aligned = TRUE; summary() says so).
  aligned <- stats::pchisq(k * sum(a^2), r, lower.tail = FALSE) < alignedLevel
  if (auto && aligned) return(utils::modifyList(none, list(sv2 = sv2, aligned = TRUE)))
  # F: the factors' values on the arrays; V, their part within the groups,
  # and a, their differences between the groups (F = V + q2 a').
  list(F = V + q2 %o% a, V = V, r = r, a = a, sv2 = sv2, aligned = aligned)
}

# The residuals of genes `rows` within their groups (genes by arrays, x's
# first): what the arrays' own effects leave visible apart from any shift.
groupResiduals <- function(x, y, rows)
  cbind(x[rows, , drop = FALSE] - rowMeans(x[rows, , drop = FALSE]),
        y[rows, , drop = FALSE] - rowMeans(y[rows, , drop = FALSE]))

# The level of the test of chance alignment (above), and the least share
# of the null's variance a factor must carry to be removed by "auto".
alignedLevel <- 0.001
minFactorExcess <- 0.05

# Huber's M-estimate of the coefficients of y on X (no intercept), by
# iteratively reweighted least squares from least squares, the scale the
# residuals' median absolute deviation.
huberRegression <- function(y, X, k = 1.345, iterations = 50L) {
  coef <- qr.coef(qr(X), y)
  for (i in seq_len(iterations)) {
    res <- drop(y - X %*% coef)
    s <- stats::mad(res)
    if (!is.finite(s) || s <= 0) break
    w <- pmin(1, k * s / abs(res))
    sw <- sqrt(w)
    new <- qr.coef(qr(X * sw), y * sw)
    if (max(abs(new - coef)) <= 1e-10 * (1 + max(abs(coef)))) { coef <- new; break }
    coef <- new
  }
  coef[is.na(coef)] <- 0
  coef
}

# The moderated model's statistics of every gene (d, v, S, nu, as in
# moderatedStats) net of the factors F: the group coefficient of each gene's
# weighted least squares on its baseline, the group and F, its variance
# factor, weighted residual sum of squares and residual degrees of freedom.
# A gene measured on every array with one weight per gene has them in closed
# form; the others are fitted one by one, and a gene with too few
# measurements for the factors keeps its statistics as they were.
# `factors` is arrayFactors()'s answer.
adjustForFactors <- function(st, x, y, w, wx, wy, factors) {
  r <- factors$r
  if (r == 0L) return(st)
  F <- factors$F
  a <- factors$a
  nx <- ncol(x); ny <- ncol(y)
  plain <- st$usable & is.null(wx) & is.null(wy) & st$everywhere
  if (any(plain)) {
    i <- which(plain)
    Yi <- cbind(x[i, , drop = FALSE], y[i, , drop = FALSE])
    Gam <- Yi %*% factors$V
    v0 <- 1 / nx + 1 / ny
    st$d[i] <- st$d[i] - sqrt(v0) * drop(Gam %*% a)
    st$v[i] <- st$v[i] * (1 + sum(a^2))
    st$S[i] <- pmax(st$S[i] - w[i] * rowSums(Gam^2), 0)
    st$nu[i] <- st$nu[i] - r
  }
  other <- which(st$usable & !plain)
  if (length(other)) {
    M <- cbind(1, c(rep(0, nx), rep(1, ny)), F)
    Yall <- cbind(x, y)
    Wall <- if (is.null(wx) && is.null(wy)) NULL
            else cbind(if (is.null(wx)) matrix(1, nrow(x), nx) else wx,
                       if (is.null(wy)) matrix(1, nrow(y), ny) else wy)
    for (i in other) {
      obs <- !is.na(Yall[i, ])
      if (sum(obs) < 3L + r || sum(obs[seq_len(nx)]) < 1L || sum(obs[nx + seq_len(ny)]) < 1L)
        next
      wt <- w[i] * if (is.null(Wall)) rep(1, sum(obs)) else Wall[i, obs]
      sw <- sqrt(wt)
      qrM <- qr(M[obs, , drop = FALSE] * sw)
      if (qrM$rank < ncol(M)) next
      z <- Yall[i, obs] * sw
      coef <- qr.coef(qrM, z)
      at <- match(2L, qrM$pivot)
      st$d[i] <- coef[2]
      st$v[i] <- chol2inv(qr.R(qrM))[at, at]
      st$S[i] <- sum(qr.resid(qrM, z)^2)
      st$nu[i] <- sum(obs) - 2L - r
    }
  }
  st
}
