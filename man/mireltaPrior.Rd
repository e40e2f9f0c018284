\name{mireltaPrior}
\alias{mireltaPrior}
\alias{print.mireltaPrior}
\title{Prior Constants of the Mirelta Model}
\description{
  Checks and collects the prior constants of the models fitted by
  \code{\link{mirelta}}: \code{aSgm}, \code{bSgm}, \code{muPi},
  \code{phiPi} and \code{kRho} for the \code{"pointwise"} and
  \code{"marginal"} models, \code{df0}, \code{s02}, \code{trend},
  \code{slab}, \code{slabMin}, \code{concentration}, \code{nullScale} and
  \code{factors} for the moderated model (the default). Constants left \code{NULL} are set from
  the data when the model is fitted.
}
\usage{
mireltaPrior(aSgm = NULL, bSgm = NULL, muPi = 0.5, phiPi = 2, kRho = NULL,
             df0 = NULL, s02 = NULL, trend = TRUE, slab = "moment",
             slabMin = 1.75, concentration = 1, nullScale = "mixture",
             factors = 0)

\method{print}{mireltaPrior}(x, ...)
}
\arguments{
  \item{aSgm}{the shape of the inverse-gamma prior of every variance (the
    two group variances of each gene and the effect variance): one finite
    number above 0, or \code{NULL}.}
  \item{bSgm}{the rate of that inverse-gamma prior: one finite number above
    0, or \code{NULL}.}
  \item{muPi}{the mean of the Beta law of each gene's inclusion
    probability: one number strictly between 0 and 1. The prior
    probability of the slab is \code{rho * muPi}.}
  \item{phiPi}{the size of that Beta law (the sum of its two shapes,
    \code{phiPi * muPi} and \code{phiPi * (1 - muPi)}): one finite number
    above 0.}
  \item{kRho}{the prior count of the share parameter \eqn{\rho}{rho},
    Beta with shapes \code{kRho} and genes \eqn{-} \code{kRho}, so that
    \code{kRho / genes} is its prior mean: one finite number above 0, or
    \code{NULL}; \code{mirelta()} requires it to be below the number of
    genes.}
  \item{df0}{the moderated model's prior degrees of freedom of the gene
    variances (scaled inverse chi-square), one finite number above 0; with
    \code{s02}, or both \code{NULL} to fit them from the data.}
  \item{s02}{the scale of that prior, on the data's scale (a variance of a
    measurement of weight 1).}
  \item{trend}{\code{TRUE} to let the fitted scale follow the genes' mean
    level (a natural spline with 3 degrees of freedom over the central 98\%
    of the mean levels), as the variance of log expression data does;
    \code{FALSE} for one scale for all genes.}
  \item{slab}{the family of the slab components: \code{"moment"} (the
    default), the moment (nonlocal) prior, a normal law of variance
    \eqn{\lambda_k \bar v \sigma^2}{lambda_k vbar sigma^2} times
    \eqn{\alpha^2 / (\lambda_k \bar v \sigma^2)}{alpha^2 / (lambda_k vbar
    sigma^2)}, which is 0 at no shift; or \code{"normal"}, the normal law
    itself, which puts mass near no shift: with many genes shifted it takes
    the unshifted genes too (5000 simulated genes, 5 + 5 samples, half of
    them shifted by 2 sd: every gene called, half of them falsely).}
  \item{slabMin}{the scale \eqn{\sqrt{\lambda}}{sqrt(lambda)} of the
    narrowest slab component, in standard errors of the gene's difference of
    means: one number above 0. The components go up from it in steps of
    \eqn{\sqrt 2}{sqrt(2)} to what the largest observed difference needs. A
    moment component peaks at \eqn{\pm\sqrt 2}{+-sqrt(2)} times its scale,
    so at the default 1.75 the narrowest one expects shifts of about 2.5
    standard errors. Narrower slabs are harder to tell from the spike, and
    the share of shifted genes then stops being identifiable; wider ones
    leave modest shifts in the spike, and the probabilities come out too
    low (\code{make bench-power} measures both).}
  \item{concentration}{the Dirichlet prior of the shares: the spike gets
    \code{concentration}, each of the \eqn{K} slab components
    \code{concentration / K}, so that the share of shifted genes has a
    Beta(\code{concentration}, \code{concentration}) prior.}
  \item{nullScale}{\code{"mixture"} (the default, below), \code{"bounded"},
    one number above 0, the scale of the \eqn{t} law the moderated \eqn{t}
    of unshifted genes is read against (1: the law itself, as limma reads
    it), or \code{"empirical"} to match that
    scale to the central quarter of the genes' \eqn{t}, net of what the
    fitted slab puts there. The empirical scale suits experiments in which
    most genes are unshifted and sample effects (batches) widen the null:
    \code{summary()} shows how wide the central quarter is against the
    \eqn{t} law's. Where many genes are shifted it grows with them and calls
    almost nothing. \code{"bounded"} reads the scale the same way but keeps
    it where sample effects can take it: arrays that move many genes
    together also make the genes' residuals within the groups correlated,
    and with \eqn{\alpha}{alpha} the root mean square of those correlations
    the realised variance of unshifted genes' \eqn{t} is about
    \eqn{1 + \sqrt{2}\,\alpha W}{1 + sqrt(2) alpha W}, \eqn{W} standard
    normal; the bounded scale's square stays within
    \eqn{1 \pm 2\sqrt{2}\,\alpha}{1 +- 2 sqrt(2) alpha}, and a central
    quarter wider than that is taken for shifted genes. On independent
    genes it is the \eqn{t} law whatever the share of shifted genes; on
    correlated arrays it follows the data like \code{"empirical"} up to
    that bound. \code{summary()} shows \eqn{\alpha}{alpha} and the range it
    allows. It is read from the genes measured on every array, their
    observation weights left out; with fewer than 3 residual degrees of
    freedom or fewer than 100 such genes it is not read, and the scale is 1.
    \code{"mixture"} does not take the read scale as the null's: sample
    effects move the centre of the unshifted genes' \eqn{t} from one split of
    the arrays to the next far more than their tails, so the null is a
    mixture of five \eqn{t} laws with scales from the one read from the
    central quarter (at any number of arrays) to the \eqn{t} law's own, 1,
    their weights fitted to the genes. The read end and the weights are
    fitted beside normal slab components from 1.5 standard errors rather
    than the model's own slab, so that genes of modest shifts, near the
    centre, are not taken for a wider null. The read
    end stays within what one strong sample effect can reach given the
    residual correlation \eqn{\alpha}{alpha} below, a square of at most
    \eqn{1 + 4\alpha}{1 + 4 alpha} (its imbalance between the groups a
    chi-square on one degree of freedom) and at least
    \eqn{1 - 2\sqrt{2}\,\alpha}{1 - 2 sqrt(2) alpha}, so that on independent
    genes the null is the \eqn{t} law however many genes are shifted; with
    2 + 2 arrays, where \eqn{\alpha}{alpha} cannot be read, the read end
    stands. \code{summary()} shows the scales and weights. The earlier
    default, \code{"bounded"}, takes the read scale itself as the null's. With fewer than 100
    usable genes the scale cannot be read: the \eqn{t} law is used, and a
    warning says so. Whatever the setting, a central quarter more than 1.25
    times as wide as the \eqn{t} law's (with 1000 genes or more) is warned
    of.}
  \item{factors}{the number of latent array factors taken out of every
    gene's difference: 0 (the default: none), a whole number, or
    \code{"auto"}. Effects of the arrays themselves (RNA quality, batches,
    scan days) move many genes together; the groups' arrays differ in them
    by chance, and that difference shifts every gene in proportion to its
    loadings, so that unshifted genes with large loadings are called. The
    factors are read within the groups, from the top singular vectors of
    the genes' standardised residuals (genes measured on every array); the
    robust (Huber) regression of the genes' differences on their loadings
    gives each factor's difference between the groups, which assumes that
    most genes are unshifted. Each gene's model then has the factors as
    covariates: its difference net of them, one residual degree of freedom
    less per factor, and a standard error that carries the noise of its own
    loadings. \code{"auto"} removes the factors that would add at least 5\%
    to the variance of unshifted genes' \eqn{t} at a chance imbalance
    (their singular values above what independent genes reach), at most
    one per four residual degrees of freedom, and none when the factors
    fall between the groups far beyond chance (a test of the imbalance at
    level 0.001): batches confounded with the groups and the groups' own
    biology are then not told apart. A factor also takes out the part of
    real shifts that its loadings share: where the groups' biology varies
    within the groups too, it removes some of it. What it gains and costs
    is measured by \code{make bench-power} (\dQuote{Latent array factors}
    in the sources' \file{bench/README.md}).
    \code{summary()} says how many were removed.}
  \item{x}{a \code{"mireltaPrior"} object.}
  \item{\dots}{not used.}
}
\details{
  What \code{mirelta()} sets from the data:
  \describe{
    \item{\code{kRho}}{one tenth of the number of genes, so that the prior
      mean of \eqn{\rho}{rho} is 0.1.}
    \item{\code{aSgm}, \code{bSgm}}{from the genes' pooled within-group
      variances \eqn{s^2_i}{s2_i}: the scaled inverse chi-square law with
      \eqn{d_0}{d0} degrees of freedom and scale \eqn{s^2_0}{s02} that fits
      them by the moments of \eqn{\log s^2_i}{log s2_i}, as in an empirical
      Bayes moderation of variances, gives \code{aSgm} = \eqn{d_0/2}{d0 / 2}
      and \code{bSgm} = \eqn{d_0 s^2_0/2}{d0 * s02 / 2} (\eqn{d_0}{d0} at
      most \eqn{10^4}{1e4}; \eqn{d_0 = 2}{d0 = 2} and
      \eqn{s^2_0 = 1}{s02 = 1} when there are too few variances).}
  }
  For the moderated model \code{df0} and \code{s02} (per gene, with the
  trend) come from a robust maximum-likelihood fit of the genes'
  within-group variances \eqn{s^2_i}{s2_i}, \eqn{s^2_i/s^2_0 \sim
  F(\nu_i, d_0)}{s2_i / s02 ~ F(nu_i, d0)}, each gene's density mixed with a
  wide one (1\%) so that a few near-constant or wildly variable genes do not
  move it; the values used are in \code{fit$data$moderated} (\code{df0},
  \code{s02}, \code{nullScale}, the slab factors \code{lambda}). Beyond
  100000 genes these few numbers (\eqn{d_0}{d0}, the trend's
  coefficients, the null's read scale and its mixture's weights) are
  fitted to an even spread of 100000 of the genes, so that they cost what
  they cost at that size; the trend's range and knots are read from every
  gene, and every gene is moderated and tabled with them.

  The fitted object's \code{prior} holds the constants actually used.
  \code{mirelta()} also accepts a plain list of some of the constants.
  Each model reads its own constants: the \code{"pointwise"} and
  \code{"marginal"} models \code{aSgm}, \code{bSgm}, \code{muPi},
  \code{phiPi} and \code{kRho}; the moderated model \code{df0},
  \code{s02}, \code{trend}, \code{slab}, \code{slabMin},
  \code{concentration}, \code{nullScale} and \code{factors}. A constant
  set away from its default that the chosen model does not read is left
  unused, and \code{mirelta()} names it in a warning.
}
\value{
  An object of class \code{"mireltaPrior"}: a list of the constants
  (doubles, or \code{NULL} for those left to the data). Invalid values are refused with
  an error naming the constant. \code{print} returns its argument
  invisibly.
}
\seealso{\code{\link{mirelta}}}
\examples{
mireltaPrior()
mireltaPrior(aSgm = 2, bSgm = 0.5, kRho = 20)
mireltaPrior(df0 = 4, s02 = 0.05, nullScale = "empirical")
mireltaPrior(nullScale = "bounded")  # the earlier default
mireltaPrior(factors = "auto")
try(mireltaPrior(muPi = 1))
}
\keyword{models}
